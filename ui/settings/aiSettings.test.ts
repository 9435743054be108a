// The AI settings store against the real shell commands (quorvel-host with the Secret
// Service of the test session), and its browser-preview rules without a bridge.
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  AI_CREDENTIAL_FIELDS,
  AI_LEGACY_STORAGE_KEY,
  AI_PUBLIC_LEGACY_STORAGE_KEY,
  AI_PUBLIC_STORAGE_KEY,
  useAiSettingsStore,
} from './aiSettings';

const TOO_LONG = 'k'.repeat(1281);

describe('aiSettings in the desktop shell', () => {
  const host = useQuorvelHost();

  beforeEach(async () => {
    setActivePinia(createPinia());
    localStorage.clear();
    for (const key of AI_CREDENTIAL_FIELDS) await host.invoke('ai_secret_set', { key, value: '' });
  });

  it('applies the writes of one field in keystroke order', async () => {
    const store = useAiSettingsStore();
    await store.hydrate();
    const typing = ['s', 'sk', 'sk-', 'sk-1', 'sk-12'].map((text) =>
      store.setField('openai_api_key', text),
    );
    await Promise.all(typing);
    expect(store.values.openai_api_key).toBe('sk-12');
    expect(await host.invoke('ai_secret_get', { key: 'openai_api_key' })).toBe('sk-12');
    expect(store.storageError).toBeNull();
  });

  it('restores the previous value and reports the failure when a write is refused', async () => {
    const store = useAiSettingsStore();
    await store.hydrate();
    await store.setField('grok_api_key', 'xai-ok');
    await store.setField('grok_api_key', TOO_LONG);
    expect(store.values.grok_api_key).toBe('xai-ok');
    expect(store.storageError).toMatch(/longer than platform limit/);
    expect(await host.invoke('ai_secret_get', { key: 'grok_api_key' })).toBe('xai-ok');
    // The next successful write clears the error; emptying removes the credential.
    await store.setField('grok_api_key', '');
    expect(store.storageError).toBeNull();
    expect(await host.invoke('ai_secret_get', { key: 'grok_api_key' })).toBeNull();
  });

  it('moves the values an older version kept in local storage, once', async () => {
    localStorage.setItem(
      AI_LEGACY_STORAGE_KEY,
      JSON.stringify({
        openai_api_key: 'sk-legacy',
        claude_api_key: '',
        hf_token: 'hf_legacy',
        ollama_host: 'http://127.0.0.1:11434',
        ollama_model: 42,
      }),
    );
    localStorage.setItem(
      AI_PUBLIC_STORAGE_KEY,
      JSON.stringify({ ollama_host: 'old', ollama_model: 'llama3' }),
    );
    const store = useAiSettingsStore();
    await store.hydrate();
    expect(store.values).toEqual({
      openai_api_key: 'sk-legacy',
      claude_api_key: '',
      grok_api_key: '',
      hf_token: 'hf_legacy',
      ollama_host: 'http://127.0.0.1:11434',
      // A member that is not text leaves the current value.
      ollama_model: 'llama3',
    });
    expect(localStorage.getItem(AI_LEGACY_STORAGE_KEY)).toBeNull();
    expect(await host.invoke('ai_secret_get', { key: 'hf_token' })).toBe('hf_legacy');
    expect(JSON.parse(localStorage.getItem(AI_PUBLIC_STORAGE_KEY) ?? '')).toEqual({
      ollama_host: 'http://127.0.0.1:11434',
      ollama_model: 'llama3',
    });
  });

  it('keeps the legacy key when the secret store refuses a credential during the move', async () => {
    localStorage.setItem(AI_LEGACY_STORAGE_KEY, JSON.stringify({ claude_api_key: TOO_LONG }));
    const store = useAiSettingsStore();
    await store.hydrate();
    expect(localStorage.getItem(AI_LEGACY_STORAGE_KEY)).not.toBeNull();
    expect(store.values.claude_api_key).toBe('');
  });

  it('start-up does not wait for the reading: a field typed meanwhile keeps its text', async () => {
    await host.invoke('ai_secret_set', { key: 'openai_api_key', value: 'sk-stored' });
    await host.invoke('ai_secret_set', { key: 'claude_api_key', value: 'cl-stored' });
    const store = useAiSettingsStore();
    const reading = store.hydrate();
    const typed = store.setField('openai_api_key', 'sk-typed');
    // A second caller (the settings view) waits for the same reading.
    const again = store.hydrate();
    await Promise.all([reading, typed, again]);
    expect(store.hydrated).toBe(true);
    expect(store.values.openai_api_key).toBe('sk-typed');
    expect(store.values.claude_api_key).toBe('cl-stored');
    expect(await host.invoke('ai_secret_get', { key: 'openai_api_key' })).toBe('sk-typed');
  });

  it('a host typed during the reading keeps the stored model', async () => {
    localStorage.setItem(
      AI_PUBLIC_STORAGE_KEY,
      JSON.stringify({ ollama_host: 'http://old:11434', ollama_model: 'llama3' }),
    );
    const store = useAiSettingsStore();
    const reading = store.hydrate();
    const typed = store.setField('ollama_host', 'http://new:11434');
    await Promise.all([reading, typed]);
    expect(store.values).toMatchObject({ ollama_host: 'http://new:11434', ollama_model: 'llama3' });
    expect(JSON.parse(localStorage.getItem(AI_PUBLIC_STORAGE_KEY)!)).toEqual({
      ollama_host: 'http://new:11434',
      ollama_model: 'llama3',
    });
  });

  it('clearing waits for the writes still queued, so no credential comes back', async () => {
    const store = useAiSettingsStore();
    await store.hydrate();
    const typing = ['s', 'sk', 'sk-1'].map((text) => store.setField('openai_api_key', text));
    const clearing = store.clearAll();
    await Promise.all([...typing, clearing]);
    expect(store.values.openai_api_key).toBe('');
    expect(await host.invoke('ai_secret_get', { key: 'openai_api_key' })).toBeNull();
  });

  it('reads the legacy public key through and clears everything on request', async () => {
    localStorage.setItem(
      AI_PUBLIC_LEGACY_STORAGE_KEY,
      JSON.stringify({ ollama_host: 'h', ollama_model: 'm' }),
    );
    const store = useAiSettingsStore();
    await store.hydrate();
    expect(store.values.ollama_host).toBe('h');
    expect(localStorage.getItem(AI_PUBLIC_LEGACY_STORAGE_KEY)).toBeNull();
    expect(localStorage.getItem(AI_PUBLIC_STORAGE_KEY)).not.toBeNull();

    await store.setField('hf_token', 'hf_1');
    await store.clearAll();
    expect(Object.values(store.values).every((value) => value === '')).toBe(true);
    expect(await host.invoke('ai_secret_get', { key: 'hf_token' })).toBeNull();
    expect(localStorage.getItem(AI_PUBLIC_STORAGE_KEY)).toBeNull();
    expect(store.hydrated).toBe(true);
  });
});
