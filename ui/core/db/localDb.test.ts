import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetBridgeTransport, setBridgeTransport, type BridgeTransport } from '@/core/bridge';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { LOCAL_DB_URL, closeLocalDb, getLocalDb, probeLocalDb, useLocalDbStore } from './localDb';
import { SqlDatabase } from './sqlDatabase';

type Sent = [string, Record<string, unknown>];

/** Records every command and forwards it to `target`, or fails the ones `refuse` names. */
function spyTransport(target: () => BridgeTransport, refuse: Map<string, string> = new Map()) {
  const sent: Sent[] = [];
  const transport: BridgeTransport = {
    invoke(cmd, args, options) {
      sent.push([cmd, JSON.parse(JSON.stringify(args))]);
      const refusal = refuse.get(cmd);
      if (refusal !== undefined) return Promise.reject(refusal);
      return target().invoke(cmd, args, options);
    },
    createChannel: (onMessage) => target().createChannel(onMessage),
  };
  setBridgeTransport(transport);
  return { sent, refuse };
}

describe('browser preview', () => {
  afterEach(() => resetBridgeTransport());

  it('has no database and sends no command', async () => {
    const { sent } = spyTransport(() => {
      throw new Error('no transport expected');
    });
    await expect(probeLocalDb()).resolves.toEqual({ kind: 'browser_preview' });
    await expect(getLocalDb()).resolves.toBeNull();
    await closeLocalDb();
    setActivePinia(createPinia());
    const store = useLocalDbStore();
    expect(store.status).toBeNull();
    await store.init();
    expect(store.status).toEqual({ kind: 'browser_preview' });
    expect(sent).toEqual([]);
  });
});

describe('local database over quorvel-host', () => {
  const host = useQuorvelHost();
  let spy: ReturnType<typeof spyTransport>;

  beforeEach(async () => {
    await closeLocalDb();
    spy = spyTransport(() => host.transport);
    spy.sent.length = 0;
  });
  afterEach(() => setBridgeTransport(host.transport));

  it('loads once, shares the handle and closes it once', async () => {
    await expect(probeLocalDb()).resolves.toEqual({ kind: 'ready' });
    const db = await getLocalDb();
    expect(db?.path).toBe(LOCAL_DB_URL);
    expect(await getLocalDb()).toBe(db);
    await closeLocalDb();
    await closeLocalDb();
    expect(spy.sent).toEqual([
      ['plugin:sql|load', { db: LOCAL_DB_URL }],
      ['plugin:sql|close', {}],
    ]);
    // After closing, the next use loads again and works.
    const again = await getLocalDb();
    expect(again).not.toBe(db);
    await expect(again!.select('SELECT 1 AS one')).resolves.toEqual([{ one: 1 }]);
  });

  it('maps execute, select and close to the SQL commands', async () => {
    const db = await SqlDatabase.load(LOCAL_DB_URL);
    const inserted = await db.execute(
      "INSERT INTO ui_settings (key, value) VALUES ('a', '1'), ('b', '2')",
    );
    expect(inserted.rowsAffected).toBe(2);
    expect(inserted.lastInsertId).toBeGreaterThan(0);
    await expect(
      db.execute('DELETE FROM ui_settings WHERE key = $1', ['zzz']),
    ).resolves.toMatchObject({
      rowsAffected: 0,
    });
    await expect(
      db.select("SELECT 1 AS n, 'x' AS s, NULL AS z, x'0102' AS b, $2 AS second, $1 AS first", [
        'p1',
        'p2',
      ]),
    ).resolves.toEqual([{ n: 1, s: 'x', z: null, b: [1, 2], second: 'p2', first: 'p1' }]);
    await expect(db.close(LOCAL_DB_URL)).resolves.toBe(true);
    await expect(db.select('SELECT 1')).rejects.toThrow(
      'attempted to acquire a connection on a closed pool',
    );
    await SqlDatabase.load(LOCAL_DB_URL);
    expect(spy.sent.map(([cmd, args]) => [cmd, args.values])).toEqual([
      ['plugin:sql|load', undefined],
      ['plugin:sql|execute', []],
      ['plugin:sql|execute', ['zzz']],
      ['plugin:sql|select', ['p1', 'p2']],
      ['plugin:sql|close', undefined],
      ['plugin:sql|select', []],
      ['plugin:sql|load', undefined],
    ]);
    expect(spy.sent[4][1]).toEqual({ db: LOCAL_DB_URL });
  });

  it('passes statement errors through with the shell text', async () => {
    const db = (await getLocalDb())!;
    await expect(db.select('SELECT * FROM nope')).rejects.toThrow(
      /^error returned from database: \(code: 1\) no such table: nope$/,
    );
    await expect(new SqlDatabase('sqlite:other.db').select('SELECT 1')).rejects.toThrow(
      'database sqlite:other.db not loaded',
    );
  });

  it('reports a refused load, retries later loads and keeps the start-up status', async () => {
    spy.refuse.set('plugin:sql|load', 'while executing migration 7: boom');
    setActivePinia(createPinia());
    const store = useLocalDbStore();
    await store.init();
    expect(store.status).toEqual({ kind: 'error', message: 'while executing migration 7: boom' });
    await expect(getLocalDb()).resolves.toBeNull();
    spy.refuse.clear();
    const db = await getLocalDb();
    expect(db).not.toBeNull();
    await expect(db!.select('SELECT 2 AS two')).resolves.toEqual([{ two: 2 }]);
    expect(store.status).toEqual({ kind: 'error', message: 'while executing migration 7: boom' });
    expect(spy.sent.filter(([cmd]) => cmd === 'plugin:sql|load')).toHaveLength(3);
  });

  it('turns a non-error rejection into its text', async () => {
    setBridgeTransport({
      invoke: () => Promise.reject({ code: 5 }),
      createChannel: () => 0,
    });
    await expect(probeLocalDb()).resolves.toEqual({ kind: 'error', message: '{"code":5}' });
  });
});
