// Typed client of the command bridge that the desktop shell injects into the page.
//
// The shell sets `window.__QUORVEL_DESKTOP__ = true` and provides
// `window.__QUORVEL_BRIDGE__` with `invoke(cmd, args, options)` (a promise of the JSON
// result, rejected with the shell's error text) and `createChannel(onMessage)` (a numeric
// channel id; payloads arrive in index order; the callback is dropped after the end marker).
// In browser preview neither exists: `isDesktopShell()` is false and every `invoke` rejects.
//
// Tests swap the transport with `setBridgeTransport` (see `ui/testing/quorvelHost.ts`, which
// backs it with the headless shell) and restore the injected one with `resetBridgeTransport`.

export interface BridgeTransport {
  invoke(cmd: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  createChannel(onMessage: (payload: unknown) => void): number;
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

declare global {
  interface Window {
    __QUORVEL_DESKTOP__?: boolean;
    __QUORVEL_BRIDGE__?: BridgeTransport;
  }
}

/** Rejection reason of a command: `message` is exactly the shell's error text. */
export class BridgeError extends Error {
  readonly command: string;

  constructor(command: string, message: string) {
    super(message);
    this.name = 'BridgeError';
    this.command = command;
  }
}

export const BROWSER_PREVIEW_ERROR =
  'Desktop command bridge unavailable: the page runs in browser preview';

type PageGlobals = {
  __QUORVEL_DESKTOP__?: unknown;
  __QUORVEL_BRIDGE__?: BridgeTransport;
};

function pageGlobals(): PageGlobals {
  return globalThis as unknown as PageGlobals;
}

let overrideTransport: BridgeTransport | null = null;

/** True when the page runs inside the desktop shell (the shell's global marker is set). */
export function isDesktopShell(): boolean {
  return pageGlobals().__QUORVEL_DESKTOP__ === true;
}

/** Replaces the injected bridge (tests only). */
export function setBridgeTransport(transport: BridgeTransport): void {
  overrideTransport = transport;
}

/** Goes back to the bridge that the shell injected (or none in browser preview). */
export function resetBridgeTransport(): void {
  overrideTransport = null;
}

function currentTransport(): BridgeTransport | null {
  if (overrideTransport) return overrideTransport;
  const injected = pageGlobals().__QUORVEL_BRIDGE__;
  return injected && typeof injected.invoke === 'function' ? injected : null;
}

function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    const json = JSON.stringify(reason);
    return json === undefined ? String(reason) : json;
  } catch {
    return String(reason);
  }
}

/**
 * Sends one command. Resolves with the shell's JSON result; rejects with a `BridgeError`
 * carrying the shell's error text, or the browser-preview text when there is no bridge.
 */
export async function invoke<T>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: InvokeOptions,
): Promise<T> {
  const transport = currentTransport();
  if (!transport) throw new BridgeError(cmd, BROWSER_PREVIEW_ERROR);
  try {
    return (await transport.invoke(cmd, args, options)) as T;
  } catch (reason) {
    if (reason instanceof BridgeError) throw reason;
    throw new BridgeError(cmd, errorText(reason));
  }
}

/**
 * A one-way stream from the shell for a single command call. Pass the instance itself as a
 * command argument: its JSON form is the reference text that the shell understands.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => undefined);
    const transport = currentTransport();
    if (!transport) throw new BridgeError('channel', BROWSER_PREVIEW_ERROR);
    this.id = transport.createChannel((payload) => this.onmessage(payload as T));
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
