import { existsSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { HostProtocol, startQuorvelHost, useQuorvelHost } from './quorvelHost';
import { isDesktopShell } from '@/core/bridge';

describe('HostProtocol', () => {
  it('matches answers that arrive out of order', async () => {
    const sent: Array<{ id: number; cmd: string; args: unknown }> = [];
    const protocol = new HostProtocol((line) => sent.push(JSON.parse(line)));
    const first = protocol.invoke('a', { n: 1 });
    const second = protocol.invoke('b');
    expect(sent.map((r) => [r.cmd, r.args])).toEqual([
      ['a', { n: 1 }],
      ['b', {}],
    ]);
    protocol.receive(JSON.stringify({ id: sent[1].id, ok: false, error: 'boom' }));
    protocol.receive('not json');
    protocol.receive(JSON.stringify({ id: sent[0].id, ok: true, result: [1, 2] }));
    await expect(first).resolves.toEqual([1, 2]);
    await expect(second).rejects.toBe('boom');
  });

  it('delivers channel messages in index order and drops the channel after its end', () => {
    const protocol = new HostProtocol(() => undefined);
    const got: unknown[] = [];
    const id = protocol.createChannel((m) => got.push(m));
    const line = (channel: object) => JSON.stringify({ id: 1, channelId: id, channel });
    protocol.receive(line({ index: 0, message: 'm0' }));
    protocol.receive(line({ index: 2, message: 'm2' }));
    protocol.receive(line({ index: 3, end: true }));
    expect(got).toEqual(['m0']);
    protocol.receive(line({ index: 1, message: 'm1' }));
    expect(got).toEqual(['m0', 'm1', 'm2']);
    protocol.receive(line({ index: 4, message: 'late' }));
    expect(got).toEqual(['m0', 'm1', 'm2']);
  });

  it('fails outstanding and later calls once closed', async () => {
    const protocol = new HostProtocol(() => undefined);
    const pending = protocol.invoke('a');
    protocol.close('gone');
    await expect(pending).rejects.toBe('gone');
    await expect(protocol.invoke('b')).rejects.toBe('gone');
  });
});

describe('QuorvelHost', () => {
  it('runs in its own folders and cleans them up', async () => {
    const host = await startQuorvelHost();
    expect(isDesktopShell()).toBe(true);
    expect(host.dataDir.startsWith(host.rootDir)).toBe(true);
    await expect(host.invoke('plugin:app|identifier')).resolves.toBe('com.tradewisp.desktop');
    await host.stop();
    expect(isDesktopShell()).toBe(false);
    expect(existsSync(host.rootDir)).toBe(false);
  });

  it('tells how to build a missing binary', async () => {
    const saved = process.env.QUORVEL_HOST_BIN;
    process.env.QUORVEL_HOST_BIN = '/nonexistent/quorvel-host';
    try {
      await expect(startQuorvelHost()).rejects.toThrow('cmake --build build --target quorvel-host');
    } finally {
      if (saved === undefined) delete process.env.QUORVEL_HOST_BIN;
      else process.env.QUORVEL_HOST_BIN = saved;
    }
  });
});

describe('useQuorvelHost with a fresh folder per test', () => {
  const host = useQuorvelHost({ freshPerTest: true });
  const folders: string[] = [];

  it('writes into the first folder', async () => {
    folders.push(host.dataDir);
    await host.execute("INSERT INTO ui_settings (key, value) VALUES ('k', 'v')");
    await expect(host.select('SELECT value FROM ui_settings')).resolves.toEqual([{ value: 'v' }]);
    expect(existsSync(host.dbFile)).toBe(true);
  });

  it('starts the next test in a new, empty folder', async () => {
    folders.push(host.dataDir);
    expect(folders[1]).not.toBe(folders[0]);
    expect(existsSync(folders[0])).toBe(false);
    await expect(host.select('SELECT value FROM ui_settings')).resolves.toEqual([]);
  });
});
