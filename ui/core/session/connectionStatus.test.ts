import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { setApiBaseUrlOverride } from '@/core/config';
import { useLocalDbStore, type LocalDbStatus } from '@/core/db';
import { useAuthSessionStore } from './authSession';
import type { CloudSession } from './cloudSession';
import { POLL_INTERVAL_MS, useConnectionStatusStore } from './connectionStatus';

const BASE = 'http://cloud.test';
const alice: CloudSession = {
  token: 'tok-a',
  tenantId: 'tenant-a',
  userId: 'ua',
  email: 'a@example.com',
};
const bob: CloudSession = {
  token: 'tok-b',
  tenantId: 'tenant-b',
  userId: 'ub',
  email: 'b@example.com',
};

/** A fetch whose answers the test releases one by one. */
function controllableFetch() {
  const pending: { token: string; answer(ok: boolean): void }[] = [];
  const fetchMock = vi.fn((_url: string, init?: RequestInit) => {
    const token = String((init?.headers as Record<string, string>).Authorization).replace(
      'Bearer ',
      '',
    );
    return new Promise<Response>((resolve) => {
      pending.push({
        token,
        answer: (ok) =>
          resolve(
            new Response(JSON.stringify(ok ? { ok: true } : { ok: false, error: 'unauthorized' }), {
              status: ok ? 200 : 401,
            }),
          ),
      });
    });
  });
  return { fetchMock, pending };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  setApiBaseUrlOverride(BASE);
});

afterEach(() => {
  setApiBaseUrlOverride(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('badge', () => {
  const ready: LocalDbStatus = { kind: 'ready' };
  it.each([
    ['database status unknown', null, alice, true, BASE, 'red'],
    ['browser preview', { kind: 'browser_preview' }, null, null, BASE, 'red'],
    [
      'database error, cloud fine',
      { kind: 'error', message: 'disk I/O error' },
      alice,
      true,
      BASE,
      'red',
    ],
    ['ready and signed out', ready, null, null, BASE, 'green'],
    ['ready, signed in, ping ok', ready, alice, true, BASE, 'green'],
    ['ready, signed in, cloud unreachable', ready, alice, false, BASE, 'yellow'],
    ['ready, signed in, no answer yet', ready, alice, null, BASE, 'yellow'],
    ['ready, signed in, no base URL', ready, alice, true, '', 'yellow'],
  ] as const)('%s: %s', async (_name, dbStatus, session, pingOk, base, badge) => {
    setApiBaseUrlOverride(base);
    useLocalDbStore().status = dbStatus as LocalDbStatus | null;
    if (session) await useAuthSessionStore().setSession({ ...session });
    const status = useConnectionStatusStore();
    status.remotePingOk = pingOk;
    expect(status.badge).toBe(badge);
  });
});

describe('refresh', () => {
  it('clears the result while signed out and sends nothing', async () => {
    const { fetchMock } = controllableFetch();
    vi.stubGlobal('fetch', fetchMock);
    const status = useConnectionStatusStore();
    status.remotePingOk = true;
    await status.refresh();
    expect(status.remotePingOk).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('reports false at once without a base URL', async () => {
    const { fetchMock } = controllableFetch();
    vi.stubGlobal('fetch', fetchMock);
    setApiBaseUrlOverride('  ');
    await useAuthSessionStore().setSession(alice);
    const status = useConnectionStatusStore();
    await status.refresh();
    expect(status.remotePingOk).toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('drops the answer for a previous user that arrives after the sign-in changed', async () => {
    const { fetchMock, pending } = controllableFetch();
    vi.stubGlobal('fetch', fetchMock);
    const auth = useAuthSessionStore();
    const status = useConnectionStatusStore();
    await auth.setSession(alice);
    const first = status.refresh();
    await settle();

    await auth.setSession(bob);
    const second = status.refresh();
    await settle();
    expect(pending.map((p) => p.token)).toEqual(['tok-a', 'tok-b']);

    pending[1].answer(true);
    await second;
    pending[0].answer(false);
    await first;
    expect(status.remotePingOk).toBe(true);
  });

  it('drops an answer that arrives after signing out', async () => {
    const { fetchMock, pending } = controllableFetch();
    vi.stubGlobal('fetch', fetchMock);
    const auth = useAuthSessionStore();
    const status = useConnectionStatusStore();
    await auth.setSession(alice);
    const inFlight = status.refresh();
    await settle();
    await auth.clearSession();
    await status.refresh();
    pending[0].answer(true);
    await inFlight;
    expect(status.remotePingOk).toBeNull();
  });

  it('among answers for the same session the last to arrive wins', async () => {
    const { fetchMock, pending } = controllableFetch();
    vi.stubGlobal('fetch', fetchMock);
    await useAuthSessionStore().setSession(alice);
    const status = useConnectionStatusStore();
    const a = status.refresh();
    const b = status.refresh();
    await settle();
    pending[1].answer(true);
    await b;
    pending[0].answer(false);
    await a;
    expect(status.remotePingOk).toBe(false);
  });
});

describe('polling', () => {
  it('checks at once, every interval and on every sign-in change until stopped', async () => {
    vi.useFakeTimers();
    const { fetchMock, pending } = controllableFetch();
    vi.stubGlobal('fetch', fetchMock);
    const auth = useAuthSessionStore();
    await auth.setSession(alice);
    const status = useConnectionStatusStore();

    status.startPolling();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(fetchMock).toHaveBeenCalledTimes(2);

    await auth.setSession(bob);
    await nextTick();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(pending[2].token).toBe('tok-b');

    // Starting again replaces the timer rather than adding one.
    status.startPolling();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(fetchMock).toHaveBeenCalledTimes(5);

    status.stopPolling();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    await auth.clearSession();
    await nextTick();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(5);
  });
});
