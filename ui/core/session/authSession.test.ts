import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetBridgeTransport, setBridgeTransport, type BridgeTransport } from '@/core/bridge';
import { useAuthSessionStore } from './authSession';
import { LEGACY_SESSION_STORAGE_KEY, SESSION_STORAGE_KEY, type CloudSession } from './cloudSession';

const SESSION: CloudSession = {
  token: 'tok-1',
  tenantId: '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f',
  userId: 'user-1',
  email: 'sales@example.com',
};
const STORED = JSON.stringify(SESSION);

/** The shell's two session commands over an in-memory session file. */
class FakeShell implements BridgeTransport {
  file: string | null = null;
  failGet = false;
  failSet = false;
  failNextSets = 0;
  /** Like the shell: writing a session (key, sealing) takes longer than removing one. */
  writeDelayMs = 0;
  calls: { cmd: string; args: Record<string, unknown> }[] = [];

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === 'premium_session_get') {
      if (this.failGet) throw 'Permission denied (os error 13)';
      return this.file;
    }
    if (cmd === 'premium_session_set') {
      if (this.failSet || this.failNextSets-- > 0) throw 'No space left on device (os error 28)';
      if (args.payload !== '' && this.writeDelayMs > 0)
        await new Promise((resolve) => setTimeout(resolve, this.writeDelayMs));
      this.file = args.payload === '' ? null : String(args.payload);
      return null;
    }
    throw `Command ${cmd} not found`;
  }

  createChannel(): number {
    return 0;
  }
}

type Marker = { __QUORVEL_DESKTOP__?: boolean };

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
});

describe('authSession in browser preview', () => {
  it('starts signed out and stays so without a stored session', async () => {
    const auth = useAuthSessionStore();
    expect(auth.isAuthenticated).toBe(false);
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(false);
    expect(auth.token).toBeNull();
  });

  it('reads the legacy key, moving it to the current key', async () => {
    localStorage.setItem(LEGACY_SESSION_STORAGE_KEY, STORED);
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(true);
    expect(auth.email).toBe(SESSION.email);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe(STORED);
    expect(localStorage.getItem(LEGACY_SESSION_STORAGE_KEY)).toBeNull();
  });

  it.each([
    ['an empty e-mail address counts as signed in', { ...SESSION, email: '' }, true],
    ['a numeric userId is no session', { ...SESSION, userId: 7 }, false],
    ['an empty token is not signed in', { ...SESSION, token: '' }, false],
    ['an empty tenant id is not signed in', { ...SESSION, tenantId: '' }, false],
  ])('%s', async (_name, stored, signedIn) => {
    localStorage.setItem(SESSION_STORAGE_KEY, JSON.stringify(stored));
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(signedIn);
  });

  it('a damaged stored session means signed out', async () => {
    localStorage.setItem(SESSION_STORAGE_KEY, '{"token":');
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(false);
  });

  it('setSession stores the session form and drops the legacy key; clearSession removes both', async () => {
    localStorage.setItem(LEGACY_SESSION_STORAGE_KEY, 'old');
    const auth = useAuthSessionStore();
    await auth.setSession({ ...SESSION });
    expect(auth.isAuthenticated).toBe(true);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe(STORED);
    expect(localStorage.getItem(LEGACY_SESSION_STORAGE_KEY)).toBeNull();

    localStorage.setItem(LEGACY_SESSION_STORAGE_KEY, 'old');
    await auth.clearSession();
    expect(auth.isAuthenticated).toBe(false);
    expect([auth.token, auth.tenantId, auth.userId, auth.email]).toEqual([null, null, null, null]);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBeNull();
    expect(localStorage.getItem(LEGACY_SESSION_STORAGE_KEY)).toBeNull();
  });
});

describe('authSession inside the desktop shell', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell();
    setBridgeTransport(shell);
    (globalThis as Marker).__QUORVEL_DESKTOP__ = true;
  });
  afterEach(() => {
    resetBridgeTransport();
    delete (globalThis as Marker).__QUORVEL_DESKTOP__;
  });

  it('moves a legacy browser session into an empty session file', async () => {
    localStorage.setItem(LEGACY_SESSION_STORAGE_KEY, STORED);
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(true);
    expect(shell.file).toBe(STORED);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBeNull();
    expect(localStorage.getItem(LEGACY_SESSION_STORAGE_KEY)).toBeNull();
  });

  it('keeps the keys when the move fails, but still signs in', async () => {
    localStorage.setItem(SESSION_STORAGE_KEY, STORED);
    shell.failSet = true;
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(true);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe(STORED);
  });

  it('prefers the session file and never consults local storage when it holds text', async () => {
    shell.file = JSON.stringify({ ...SESSION, token: 'from-shell' });
    localStorage.setItem(SESSION_STORAGE_KEY, STORED);
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.token).toBe('from-shell');

    setActivePinia(createPinia());
    shell.file = 'not json';
    const again = useAuthSessionStore();
    await again.hydrate();
    expect(again.isAuthenticated).toBe(false);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBe(STORED);
  });

  it('treats a failing session read as no answer and falls back to the browser keys', async () => {
    shell.failGet = true;
    localStorage.setItem(SESSION_STORAGE_KEY, STORED);
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(true);
    expect(shell.file).toBe(STORED);
  });

  it('a failing session read without browser keys means signed out', async () => {
    shell.failGet = true;
    const auth = useAuthSessionStore();
    await auth.hydrate();
    expect(auth.isAuthenticated).toBe(false);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['premium_session_get']);
  });

  it('setSession writes the session file and clears the browser keys', async () => {
    localStorage.setItem(SESSION_STORAGE_KEY, 'stale');
    const auth = useAuthSessionStore();
    await auth.setSession(SESSION);
    expect(shell.calls).toEqual([{ cmd: 'premium_session_set', args: { payload: STORED } }]);
    expect(localStorage.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  it('a failing session write reaches the caller with the user signed in', async () => {
    shell.failSet = true;
    const auth = useAuthSessionStore();
    await expect(auth.setSession(SESSION)).rejects.toThrow('No space left on device');
    expect(auth.isAuthenticated).toBe(true);
  });

  it('clearSession empties the session file and never fails', async () => {
    shell.file = STORED;
    const auth = useAuthSessionStore();
    await auth.hydrate();
    await auth.clearSession();
    expect(shell.file).toBeNull();
    expect(shell.calls.at(-1)).toEqual({ cmd: 'premium_session_set', args: { payload: '' } });

    await auth.setSession(SESSION);
    shell.failSet = true;
    await expect(auth.clearSession()).resolves.toBeUndefined();
    expect(auth.isAuthenticated).toBe(false);
  });

  it.each([
    { order: 'sign-out during the sign-in write', steps: ['in', 'out'], stored: null },
    { order: 'sign-in right after a sign-out', steps: ['out', 'in'], stored: STORED },
    { order: 'sign-out, sign-in, sign-out', steps: ['out', 'in', 'out'], stored: null },
  ])('session writes land in the order they were made: $order', async ({ steps, stored }) => {
    shell.file = STORED;
    shell.writeDelayMs = 30;
    const auth = useAuthSessionStore();
    await Promise.all(
      steps.map((step) => (step === 'in' ? auth.setSession(SESSION) : auth.clearSession())),
    );
    expect(shell.file).toBe(stored);
    expect(auth.isAuthenticated).toBe(stored !== null);
  });

  it('a failed write does not stop the writes after it', async () => {
    const auth = useAuthSessionStore();
    shell.failNextSets = 1;
    const failing = auth.setSession(SESSION);
    const next = auth.setSession(SESSION);
    await expect(failing).rejects.toThrow('No space left on device');
    await next;
    expect(shell.file).toBe(STORED);
  });
});
