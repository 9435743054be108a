// Browser preview: no secret store, so credentials live only in memory.
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { AI_LEGACY_STORAGE_KEY, useAiSettingsStore } from './aiSettings';

describe('aiSettings in browser preview', () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    localStorage.clear();
  });

  it('drops stored credentials and keeps host and model', async () => {
    localStorage.setItem(
      AI_LEGACY_STORAGE_KEY,
      JSON.stringify({ openai_api_key: 'sk-old', ollama_host: 'h', ollama_model: 'm' }),
    );
    const store = useAiSettingsStore();
    await store.hydrate();
    expect(store.values.openai_api_key).toBe('sk-old');
    expect(JSON.parse(localStorage.getItem(AI_LEGACY_STORAGE_KEY) ?? '')).toEqual({
      ollama_host: 'h',
      ollama_model: 'm',
    });

    await store.setField('claude_api_key', 'typed');
    await store.setField('ollama_model', 'qwen');
    expect(localStorage.getItem(AI_LEGACY_STORAGE_KEY)).not.toContain('typed');

    // A reload: the typed key is gone, host and model survive.
    setActivePinia(createPinia());
    const reloaded = useAiSettingsStore();
    await reloaded.hydrate();
    expect(reloaded.values).toMatchObject({
      claude_api_key: '',
      openai_api_key: '',
      ollama_host: 'h',
      ollama_model: 'qwen',
    });
  });

  it.each([['not json'], ['[1,2]'], ['null'], ['']])(
    'reads damaged storage %j as empty fields',
    async (text) => {
      localStorage.setItem(AI_LEGACY_STORAGE_KEY, text);
      const store = useAiSettingsStore();
      await store.hydrate();
      expect(Object.values(store.values).every((value) => value === '')).toBe(true);
    },
  );
});
