import { defineStore } from 'pinia';
import { computed, ref, watch, type WatchStopHandle } from 'vue';
import { getApiBaseUrl } from '@/core/config';
import { useLocalDbStore } from '@/core/db';
import { useAuthSessionStore } from './authSession';
import { pingCloudApi } from './cloudApi';

export const POLL_INTERVAL_MS = 45000;

export type ConnectionBadge = 'green' | 'yellow' | 'red';

export const useConnectionStatusStore = defineStore('connectionStatus', () => {
  const auth = useAuthSessionStore();
  const localDb = useLocalDbStore();

  /** Result of the last accepted reachability check; null while signed out. */
  const remotePingOk = ref<boolean | null>(null);

  let timer: ReturnType<typeof setInterval> | null = null;
  let stopWatchingSession: WatchStopHandle | null = null;

  const badge = computed<ConnectionBadge>(() => {
    if (localDb.status?.kind !== 'ready') return 'red';
    if (!auth.isAuthenticated) return 'green';
    return getApiBaseUrl() !== '' && remotePingOk.value === true ? 'green' : 'yellow';
  });

  /** One reachability check. Answers for a session that has changed meanwhile are dropped. */
  async function refresh(): Promise<void> {
    const token = auth.token;
    const tenantId = auth.tenantId;
    if (!auth.isAuthenticated || !token || !tenantId) {
      remotePingOk.value = null;
      return;
    }
    const baseUrl = getApiBaseUrl();
    if (baseUrl === '') {
      remotePingOk.value = false;
      return;
    }
    const result = await pingCloudApi(baseUrl, token, tenantId);
    if (auth.isAuthenticated && auth.token === token && auth.tenantId === tenantId) {
      remotePingOk.value = result.ok;
    }
  }

  function stopPolling(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
    stopWatchingSession?.();
    stopWatchingSession = null;
  }

  /** Checks now, then every POLL_INTERVAL_MS and whenever the signed-in session changes. */
  function startPolling(): void {
    void refresh();
    stopPolling();
    timer = setInterval(() => void refresh(), POLL_INTERVAL_MS);
    stopWatchingSession = watch(
      () => [auth.isAuthenticated, auth.token, auth.tenantId] as const,
      () => void refresh(),
    );
  }

  return { remotePingOk, badge, refresh, startPolling, stopPolling };
});
