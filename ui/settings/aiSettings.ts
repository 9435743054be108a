// AI provider credentials and the local model server's address.
//
// In the desktop shell the four credentials live only in the operating system's secret
// store (through `ai_secret_get` / `ai_secret_set`); host and model live in local storage.
// In browser preview there is no secret store: credentials last as long as the page.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { invoke, isDesktopShell } from '@/core/bridge';
import { errorMessage } from '@/core/errors';

export const AI_CREDENTIAL_FIELDS = [
  'openai_api_key',
  'claude_api_key',
  'grok_api_key',
  'hf_token',
] as const;
export const AI_PUBLIC_FIELDS = ['ollama_host', 'ollama_model'] as const;
export const AI_FIELDS = [...AI_CREDENTIAL_FIELDS, ...AI_PUBLIC_FIELDS] as const;

export type AiCredentialField = (typeof AI_CREDENTIAL_FIELDS)[number];
export type AiPublicField = (typeof AI_PUBLIC_FIELDS)[number];
export type AiField = (typeof AI_FIELDS)[number];
export type AiValues = Record<AiField, string>;

export const AI_PUBLIC_STORAGE_KEY = 'quorvel_ai_settings_public';
export const AI_PUBLIC_LEGACY_STORAGE_KEY = 'tradewisp_ai_settings_public';
/** Legacy store of older versions; in browser preview, where host and model persist. */
export const AI_LEGACY_STORAGE_KEY = 'tradewisp_ai_settings';

const isCredential = (field: AiField): field is AiCredentialField =>
  (AI_CREDENTIAL_FIELDS as readonly string[]).includes(field);

export function emptyAiValues(): AiValues {
  return {
    openai_api_key: '',
    claude_api_key: '',
    grok_api_key: '',
    hf_token: '',
    ollama_host: '',
    ollama_model: '',
  };
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

const textOr = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Host and model from local storage; the legacy key is moved to the current one. */
export function readPublicAiSettings(): Pick<AiValues, AiPublicField> {
  let text = localStorage.getItem(AI_PUBLIC_STORAGE_KEY);
  if (text === null) {
    const legacy = localStorage.getItem(AI_PUBLIC_LEGACY_STORAGE_KEY);
    if (legacy !== null) {
      try {
        localStorage.setItem(AI_PUBLIC_STORAGE_KEY, legacy);
        localStorage.removeItem(AI_PUBLIC_LEGACY_STORAGE_KEY);
      } catch {
        // The legacy value still counts for this read.
      }
      text = legacy;
    }
  }
  const object = parseObject(text);
  return { ollama_host: textOr(object?.ollama_host), ollama_model: textOr(object?.ollama_model) };
}

export function writePublicAiSettings(host: string, model: string): void {
  localStorage.setItem(
    AI_PUBLIC_STORAGE_KEY,
    JSON.stringify({ ollama_host: host, ollama_model: model }),
  );
  localStorage.removeItem(AI_PUBLIC_LEGACY_STORAGE_KEY);
}

async function readCredential(field: AiCredentialField): Promise<string> {
  const answer = await invoke<unknown>('ai_secret_get', { key: field });
  return typeof answer === 'string' ? answer : '';
}

async function readAllCredentials(): Promise<Pick<AiValues, AiCredentialField>> {
  const result = { openai_api_key: '', claude_api_key: '', grok_api_key: '', hf_token: '' };
  for (const field of AI_CREDENTIAL_FIELDS) result[field] = await readCredential(field);
  return result;
}

/** Moves values an older version kept in local storage; any failure leaves the key for next time. */
async function moveLegacyValues(): Promise<void> {
  const text = localStorage.getItem(AI_LEGACY_STORAGE_KEY);
  if (!text) return;
  const legacy: unknown = JSON.parse(text);
  if (legacy === null || typeof legacy !== 'object' || Array.isArray(legacy)) {
    throw new Error('legacy AI settings are not an object');
  }
  const record = legacy as Record<string, unknown>;
  const current = readPublicAiSettings();
  const host = typeof record.ollama_host === 'string' ? record.ollama_host : current.ollama_host;
  const model =
    typeof record.ollama_model === 'string' ? record.ollama_model : current.ollama_model;
  writePublicAiSettings(host, model);
  for (const field of AI_CREDENTIAL_FIELDS) {
    const value = record[field];
    if (typeof value === 'string' && value !== '') {
      await invoke('ai_secret_set', { key: field, value });
    }
  }
  localStorage.removeItem(AI_LEGACY_STORAGE_KEY);
}

function readPreviewValues(): AiValues {
  const values = emptyAiValues();
  const object = parseObject(localStorage.getItem(AI_LEGACY_STORAGE_KEY));
  if (!object) return values;
  for (const field of AI_FIELDS) values[field] = textOr(object[field]);
  if (AI_CREDENTIAL_FIELDS.some((field) => values[field] !== '')) {
    // No credential may stay in local storage.
    localStorage.setItem(
      AI_LEGACY_STORAGE_KEY,
      JSON.stringify({ ollama_host: values.ollama_host, ollama_model: values.ollama_model }),
    );
  }
  return values;
}

export const useAiSettingsStore = defineStore('aiSettings', () => {
  const values = ref<AiValues>(emptyAiValues());
  const hydrated = ref(false);
  const storageError = ref<string | null>(null);
  // One chain of writes per field, so writes land in keystroke order.
  const writeChains = new Map<AiField, Promise<void>>();
  let hydration: Promise<void> | null = null;
  const typedDuringHydration = new Set<AiField>();

  async function readStored(): Promise<void> {
    if (!isDesktopShell()) {
      try {
        values.value = readPreviewValues();
      } catch {
        values.value = emptyAiValues();
      }
      hydrated.value = true;
      return;
    }
    try {
      await moveLegacyValues();
    } catch {
      // Tried again at the next start.
    }
    let credentials = { openai_api_key: '', claude_api_key: '', grok_api_key: '', hf_token: '' };
    try {
      credentials = await readAllCredentials();
      storageError.value = null;
    } catch (reason) {
      storageError.value = errorMessage(reason);
    }
    let publicValues = { ollama_host: '', ollama_model: '' };
    try {
      publicValues = readPublicAiSettings();
    } catch (reason) {
      storageError.value ??= errorMessage(reason);
    }
    const read: AiValues = { ...credentials, ...publicValues };
    // A field typed while the reads ran keeps what was typed (and has been stored).
    for (const field of typedDuringHydration) read[field] = values.value[field];
    values.value = read;
    hydrated.value = true;
  }

  /**
   * Fills `values`; later calls while it runs share the same reading, and it does nothing
   * once done. Start-up does not wait for it: the credential store can be slow to answer
   * (an unlock, a service being started), and only the settings view shows these values.
   */
  function hydrate(): Promise<void> {
    if (hydrated.value) return Promise.resolve();
    hydration ??= readStored().finally(() => typedDuringHydration.clear());
    return hydration;
  }

  /**
   * Host and model as they are to be stored. Until the reading has filled the fields, a
   * field the user has not typed in yet keeps its stored text instead of the empty one shown.
   */
  function publicValuesToWrite(): Pick<AiValues, AiPublicField> {
    const shown = {
      ollama_host: values.value.ollama_host,
      ollama_model: values.value.ollama_model,
    };
    if (hydrated.value) return shown;
    let stored = { ollama_host: '', ollama_model: '' };
    try {
      stored = readPublicAiSettings();
    } catch {
      // Nothing readable: the typed field is stored with an empty other one.
    }
    for (const field of ['ollama_host', 'ollama_model'] as const)
      if (!typedDuringHydration.has(field)) shown[field] = stored[field];
    return shown;
  }

  async function persist(field: AiField, text: string): Promise<void> {
    if (isDesktopShell()) {
      if (isCredential(field)) {
        await invoke('ai_secret_set', { key: field, value: text });
      } else {
        const { ollama_host, ollama_model } = publicValuesToWrite();
        writePublicAiSettings(ollama_host, ollama_model);
      }
      return;
    }
    if (isCredential(field)) return;
    localStorage.setItem(
      AI_LEGACY_STORAGE_KEY,
      JSON.stringify({
        ollama_host: values.value.ollama_host,
        ollama_model: values.value.ollama_model,
      }),
    );
  }

  /** Sets a field at once and stores it; writes of one field take effect in call order. */
  function setField(field: AiField, text: string): Promise<void> {
    if (!hydrated.value) typedDuringHydration.add(field);
    const previous = values.value[field];
    values.value = { ...values.value, [field]: text };
    const run = async () => {
      try {
        await persist(field, text);
        storageError.value = null;
      } catch (reason) {
        values.value = { ...values.value, [field]: previous };
        storageError.value = errorMessage(reason);
      }
    };
    const chained = (writeChains.get(field) ?? Promise.resolve()).then(run);
    writeChains.set(field, chained);
    return chained;
  }

  async function clearAll(): Promise<void> {
    // Writes still queued would otherwise store a field again after it was cleared.
    await Promise.all(writeChains.values());
    if (!isDesktopShell()) {
      values.value = emptyAiValues();
      try {
        localStorage.removeItem(AI_LEGACY_STORAGE_KEY);
        storageError.value = null;
      } catch (reason) {
        storageError.value = errorMessage(reason);
      }
      hydrated.value = true;
      return;
    }
    try {
      for (const field of AI_CREDENTIAL_FIELDS)
        await invoke('ai_secret_set', { key: field, value: '' });
      localStorage.removeItem(AI_PUBLIC_STORAGE_KEY);
      localStorage.removeItem(AI_PUBLIC_LEGACY_STORAGE_KEY);
      localStorage.removeItem(AI_LEGACY_STORAGE_KEY);
      values.value = emptyAiValues();
      storageError.value = null;
    } catch (first) {
      const firstText = errorMessage(first);
      storageError.value = firstText;
      try {
        values.value = { ...(await readAllCredentials()), ...readPublicAiSettings() };
      } catch (second) {
        let publicValues = { ollama_host: '', ollama_model: '' };
        try {
          publicValues = readPublicAiSettings();
        } catch {
          // Nothing readable: the fields show empty.
        }
        values.value = { ...emptyAiValues(), ...publicValues };
        storageError.value = `${firstText} (${errorMessage(second)})`;
      }
    }
    hydrated.value = true;
  }

  function dismissStorageError(): void {
    storageError.value = null;
  }

  return { values, hydrated, storageError, hydrate, setField, clearAll, dismissStorageError };
});
