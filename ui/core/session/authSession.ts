import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { invoke, isDesktopShell } from '@/core/bridge';
import {
  LEGACY_SESSION_STORAGE_KEY,
  SESSION_STORAGE_KEY,
  parseCloudSession,
  serializeCloudSession,
  type CloudSession,
} from './cloudSession';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** Reads the session text kept in local storage; a legacy entry is moved to the current key. */
export function readStoredSessionText(): string | null {
  const store = storage();
  if (!store) return null;
  try {
    const current = store.getItem(SESSION_STORAGE_KEY);
    if (current !== null) return current;
    const legacy = store.getItem(LEGACY_SESSION_STORAGE_KEY);
    if (legacy === null) return null;
    store.setItem(SESSION_STORAGE_KEY, legacy);
    store.removeItem(LEGACY_SESSION_STORAGE_KEY);
    return legacy;
  } catch {
    return null;
  }
}

function removeStoredSession(): void {
  const store = storage();
  if (!store) return;
  try {
    store.removeItem(SESSION_STORAGE_KEY);
    store.removeItem(LEGACY_SESSION_STORAGE_KEY);
  } catch {
    // Storage that cannot be written holds nothing we could remove.
  }
}

/**
 * Inside the shell the session lives in the shell's session file. A session that an
 * older build left in local storage is moved there on the way.
 */
async function readShellSessionText(): Promise<string | null> {
  let candidate: string | null = null;
  try {
    const answer = await invoke<unknown>('premium_session_get');
    candidate = typeof answer === 'string' ? answer : null;
  } catch {
    candidate = null;
  }
  if (candidate !== null && candidate !== '') return candidate;

  const stored = readStoredSessionText();
  if (stored === null) return candidate;
  try {
    await invoke('premium_session_set', { payload: stored });
    removeStoredSession();
  } catch {
    // The keys stay; the next start tries the move again.
  }
  return stored;
}

export const useAuthSessionStore = defineStore('authSession', () => {
  const token = ref<string | null>(null);
  const tenantId = ref<string | null>(null);
  const userId = ref<string | null>(null);
  const email = ref<string | null>(null);

  const isAuthenticated = computed(() => !!token.value && !!tenantId.value && !!userId.value);

  // The shell runs commands side by side, and writing a session takes longer than removing
  // one: without an order, a sign-out during the sign-in's write would be undone by it.
  let lastWrite: Promise<unknown> = Promise.resolve();
  function writeSessionFile(payload: string): Promise<void> {
    const write = lastWrite.then(
      () => invoke<void>('premium_session_set', { payload }),
      () => invoke<void>('premium_session_set', { payload }),
    );
    lastWrite = write.catch(() => undefined);
    return write;
  }

  function apply(session: CloudSession | null): void {
    token.value = session?.token ?? null;
    tenantId.value = session?.tenantId ?? null;
    userId.value = session?.userId ?? null;
    email.value = session?.email ?? null;
  }

  /** Loads the stored session; a missing or damaged one means signed out. Never fails. */
  async function hydrate(): Promise<void> {
    const text = isDesktopShell() ? await readShellSessionText() : readStoredSessionText();
    apply(parseCloudSession(text));
  }

  /**
   * Signs in. The session is in memory before it is persisted; a failure of the shell's
   * session command reaches the caller (the user then stays signed in until reload).
   */
  async function setSession(session: CloudSession): Promise<void> {
    apply(session);
    const payload = serializeCloudSession(session);
    if (isDesktopShell()) {
      await writeSessionFile(payload);
      removeStoredSession();
      return;
    }
    const store = storage();
    if (!store) return;
    store.setItem(SESSION_STORAGE_KEY, payload);
    store.removeItem(LEGACY_SESSION_STORAGE_KEY);
  }

  /** Signs out and forgets the stored session. Never fails. */
  async function clearSession(): Promise<void> {
    apply(null);
    if (isDesktopShell()) {
      try {
        await writeSessionFile('');
      } catch {
        // Clearing never fails visibly.
      }
    }
    removeStoredSession();
  }

  return { token, tenantId, userId, email, isAuthenticated, hydrate, setSession, clearSession };
});
