import { afterEach, describe, expect, it } from 'vitest';
import {
  BROWSER_PREVIEW_ERROR,
  BridgeError,
  Channel,
  invoke,
  isDesktopShell,
  resetBridgeTransport,
  setBridgeTransport,
  type BridgeTransport,
} from './bridge';
import { useQuorvelHost } from '@/testing/quorvelHost';

type Globals = { __QUORVEL_DESKTOP__?: unknown; __QUORVEL_BRIDGE__?: BridgeTransport };
const globals = globalThis as unknown as Globals;

describe('bridge without a host', () => {
  afterEach(() => {
    delete globals.__QUORVEL_DESKTOP__;
    delete globals.__QUORVEL_BRIDGE__;
    resetBridgeTransport();
  });

  it('recognises the shell only by the boolean marker', () => {
    expect(isDesktopShell()).toBe(false);
    globals.__QUORVEL_DESKTOP__ = 'true';
    expect(isDesktopShell()).toBe(false);
    globals.__QUORVEL_DESKTOP__ = true;
    expect(isDesktopShell()).toBe(true);
  });

  it('rejects commands and channels in browser preview', async () => {
    await expect(invoke('plugin:sql|load', { db: 'x' })).rejects.toThrow(BROWSER_PREVIEW_ERROR);
    expect(() => new Channel()).toThrow(BROWSER_PREVIEW_ERROR);
  });

  it('uses the injected bridge and turns its error texts into BridgeError', async () => {
    const calls: unknown[] = [];
    globals.__QUORVEL_BRIDGE__ = {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'bad') throw 'invalid secret key';
        return { echoed: args };
      },
      createChannel: () => 41,
    };
    await expect(invoke('good', { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
    const failure = await invoke('bad').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect((failure as BridgeError).message).toBe('invalid secret key');
    expect((failure as BridgeError).command).toBe('bad');
    expect(calls).toEqual([
      ['good', { a: 1 }],
      ['bad', {}],
    ]);
    expect(JSON.stringify({ onEvent: new Channel() })).toBe('{"onEvent":"__CHANNEL__:41"}');
  });

  it('prefers a transport set for tests, until reset', async () => {
    globals.__QUORVEL_BRIDGE__ = { invoke: async () => 'injected', createChannel: () => 1 };
    setBridgeTransport({ invoke: async () => 'test', createChannel: () => 2 });
    await expect(invoke('x')).resolves.toBe('test');
    expect(new Channel().id).toBe(2);
    resetBridgeTransport();
    await expect(invoke('x')).resolves.toBe('injected');
  });
});

describe('bridge over quorvel-host', () => {
  const host = useQuorvelHost();

  it('answers commands and reports the shell error texts', async () => {
    expect(isDesktopShell()).toBe(true);
    await expect(invoke<string>('plugin:app|identifier')).resolves.toBe('com.tradewisp.desktop');
    await expect(invoke('plugin:nothing|x')).rejects.toThrow('plugin nothing not found');
    await expect(invoke('plugin:log|log', { level: 1, message: 'x' })).rejects.toThrow(
      'Command plugin:log|log not allowed by ACL',
    );
    // Several calls in flight at once each get their own answer.
    const answers = await Promise.all([
      invoke('plugin:app|version'),
      invoke('plugin:app|name'),
      host.invoke('plugin:app|identifier'),
    ]);
    expect(answers[0]).toBe(await invoke('plugin:app|version'));
    expect(answers[2]).toBe('com.tradewisp.desktop');
  });
});
