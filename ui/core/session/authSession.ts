import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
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

/** Reads the stored session text; a legacy entry is moved to the current key. */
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

export const useAuthSessionStore = defineStore('authSession', () => {
  const token = ref<string | null>(null);
  const tenantId = ref<string | null>(null);
  const userId = ref<string | null>(null);
  const email = ref<string | null>(null);

  const isAuthenticated = computed(() => !!token.value && !!tenantId.value && !!userId.value);

  function apply(session: CloudSession | null): void {
    token.value = session?.token ?? null;
    tenantId.value = session?.tenantId ?? null;
    userId.value = session?.userId ?? null;
    email.value = session?.email ?? null;
  }

  async function hydrate(): Promise<void> {
    apply(parseCloudSession(readStoredSessionText()));
  }

  async function setSession(session: CloudSession): Promise<void> {
    apply(session);
    const store = storage();
    store?.setItem(SESSION_STORAGE_KEY, serializeCloudSession(session));
    store?.removeItem(LEGACY_SESSION_STORAGE_KEY);
  }

  async function clearSession(): Promise<void> {
    apply(null);
    const store = storage();
    store?.removeItem(SESSION_STORAGE_KEY);
    store?.removeItem(LEGACY_SESSION_STORAGE_KEY);
  }

  return { token, tenantId, userId, email, isAuthenticated, hydrate, setSession, clearSession };
});
