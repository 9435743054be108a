// Test fixture: runs the real headless shell (`quorvel-host`) and makes it the command bridge.
//
// Usage in a test file (one host per file, a fresh data folder per file):
//
//   const host = useQuorvelHost();                          // beforeAll/afterAll registered
//   const host = useQuorvelHost({ freshPerTest: true });    // new data folder before each test
//   ... await getLocalDb() / repository calls now go to the real SQL plugin ...
//   host.dataDir, host.dbFile                               // files to check
//   await host.restart()                                    // a new host in a new, empty folder
//
// Or by hand: `const host = await startQuorvelHost(); ... await host.stop();`.
//
// While a host runs, the page looks like the desktop shell: `window.__QUORVEL_DESKTOP__` is
// true and `ui/core/bridge.ts` sends every `invoke` and `Channel` to the host. Each host gets
// a new temporary HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_CONFIG_HOME, so the database is
// `<XDG_DATA_HOME>/com.tradewisp.desktop/tradewisp.db`. Starting, restarting and stopping
// forget the page's cached database handle, so the next `getLocalDb` loads from the new host.
//
// The binary comes from QUORVEL_HOST_BIN, or `<repo>/build/shell/quorvel-host`; build it with
//   cmake -S . -B build -DQUORVEL_BUILD_APP=OFF && cmake --build build --target quorvel-host
//
// Protocol (JSON lines): request {"id":N,"cmd","args"}; answer {"id","ok","result"|"error"}
// in any order; channel {"id","channelId","channel":{"index",("message"|"end")}}. Channel
// payloads are delivered in index order, as the injected bridge does.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { resetBridgeTransport, setBridgeTransport, type BridgeTransport } from '@/core/bridge';
import { LOCAL_DB_URL, closeLocalDb, forgetLocalDbForTests } from '@/core/db/localDb';

const APP_IDENTIFIER = 'com.tradewisp.desktop';
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function quorvelHostBinary(): string {
  return process.env.QUORVEL_HOST_BIN || path.join(repoRoot, 'build/shell/quorvel-host');
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

interface ChannelState {
  onMessage(payload: unknown): void;
  next: number;
  early: Map<number, { message?: unknown; end?: boolean }>;
}

/**
 * The host's line protocol without the process: matches answers to requests and puts
 * channel messages back into index order. `send` writes one request line.
 */
export class HostProtocol implements BridgeTransport {
  private nextRequestId = 1;
  private nextChannelId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly channels = new Map<number, ChannelState>();
  private closedReason: string | null = null;

  constructor(private readonly send: (line: string) => void) {}

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (this.closedReason) return Promise.reject(this.closedReason);
    const id = this.nextRequestId++;
    const line = JSON.stringify({ id, cmd, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send(line);
    });
  }

  createChannel(onMessage: (payload: unknown) => void): number {
    const id = this.nextChannelId++;
    this.channels.set(id, { onMessage, next: 0, early: new Map() });
    return id;
  }

  /** Handles one line that the host wrote. Unreadable lines are ignored. */
  receive(line: string): void {
    let data: unknown;
    try {
      data = JSON.parse(line);
    } catch {
      return;
    }
    if (!data || typeof data !== 'object') return;
    const record = data as Record<string, unknown>;
    if (typeof record.channelId === 'number') {
      this.receiveChannel(record.channelId, record.channel);
      return;
    }
    if (typeof record.id !== 'number') return;
    const waiter = this.pending.get(record.id);
    if (!waiter) return;
    this.pending.delete(record.id);
    if (record.ok === true) waiter.resolve(record.result);
    else waiter.reject(typeof record.error === 'string' ? record.error : JSON.stringify(record));
  }

  /** Fails every outstanding call (the host went away). */
  close(reason: string): void {
    this.closedReason = reason;
    for (const waiter of this.pending.values()) waiter.reject(reason);
    this.pending.clear();
    this.channels.clear();
  }

  private receiveChannel(channelId: number, body: unknown): void {
    const state = this.channels.get(channelId);
    if (!state || !body || typeof body !== 'object') return;
    const { index, message, end } = body as { index?: unknown; message?: unknown; end?: unknown };
    if (typeof index !== 'number' || index < state.next) return;
    state.early.set(index, end === true ? { end: true } : { message });
    for (let item = state.early.get(state.next); item; item = state.early.get(state.next)) {
      state.early.delete(state.next);
      state.next += 1;
      if (item.end) {
        this.channels.delete(channelId);
        return;
      }
      state.onMessage(item.message);
    }
  }
}

type GlobalsWithMarker = { __QUORVEL_DESKTOP__?: unknown };

export class QuorvelHost {
  /** Temporary folder holding HOME and the XDG folders of this host. */
  readonly rootDir: string;
  /** The application data folder: the database and the session file live here. */
  readonly dataDir: string;
  /** The application log folder. */
  readonly logDir: string;
  readonly dbFile: string;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly protocol: HostProtocol;
  private readonly exited: Promise<number | null>;
  private stderr = '';

  private constructor(binary: string) {
    this.rootDir = mkdtempSync(path.join(tmpdir(), 'quorvel-host-'));
    const home = path.join(this.rootDir, 'home');
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_STATE_HOME: path.join(home, '.local/state'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
    };
    this.dataDir = path.join(env.XDG_DATA_HOME, APP_IDENTIFIER);
    this.logDir = path.join(env.XDG_STATE_HOME, APP_IDENTIFIER, 'logs');
    this.dbFile = path.join(this.dataDir, 'tradewisp.db');
    this.child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.protocol = new HostProtocol((line) => this.child.stdin.write(line + '\n'));
    createInterface({ input: this.child.stdout }).on('line', (line) => this.protocol.receive(line));
    this.child.stderr.on('data', (chunk: Buffer) => {
      this.stderr += chunk.toString('utf8');
    });
    this.child.stdin.on('error', () => undefined);
    this.exited = new Promise((resolve) => {
      this.child.on('error', (error) => {
        this.protocol.close(`quorvel-host could not run: ${error.message}`);
        resolve(null);
      });
      this.child.on('exit', (code) => {
        this.protocol.close(`quorvel-host exited with status ${code}: ${this.stderr.trim()}`);
        resolve(code);
      });
    });
  }

  static async start(): Promise<QuorvelHost> {
    const binary = quorvelHostBinary();
    if (!existsSync(binary)) {
      throw new Error(
        `quorvel-host not found at ${binary}. Build it first: ` +
          'cmake -S . -B build -DQUORVEL_BUILD_APP=OFF -DQUORVEL_SANITIZED_TESTS=OFF && ' +
          'cmake --build build --target quorvel-host (or set QUORVEL_HOST_BIN).',
      );
    }
    const host = new QuorvelHost(binary);
    try {
      await host.invoke('plugin:app|version');
    } catch (reason) {
      await host.stop();
      throw new Error(`quorvel-host did not start: ${String(reason)}`);
    }
    forgetLocalDbForTests();
    setBridgeTransport(host.protocol);
    (globalThis as GlobalsWithMarker).__QUORVEL_DESKTOP__ = true;
    return host;
  }

  /** The transport that the page's bridge uses while this host runs. */
  get transport(): BridgeTransport {
    return this.protocol;
  }

  /** Sends one command straight to this host (not through the page's bridge). */
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.protocol.invoke(cmd, args) as Promise<T>;
  }

  /** Runs a statement on the local database, bypassing the page (for test set-up). */
  execute(query: string, values: unknown[] = []): Promise<[number, number]> {
    return this.withLocalDb('plugin:sql|execute', { db: LOCAL_DB_URL, query, values });
  }

  /** Reads rows from the local database, bypassing the page (for checks). */
  select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return this.withLocalDb('plugin:sql|select', { db: LOCAL_DB_URL, query, values });
  }

  // The host preloads the database; after a test closed it, load it again and retry once.
  private async withLocalDb<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    try {
      return await this.invoke<T>(cmd, args);
    } catch (reason) {
      if (!/not loaded|closed pool/.test(String(reason))) throw reason;
      await this.invoke('plugin:sql|load', { db: LOCAL_DB_URL });
      return this.invoke<T>(cmd, args);
    }
  }

  /** Closes the page's database handle, ends the host and removes its folders. */
  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      await closeLocalDb();
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    forgetLocalDbForTests();
    resetBridgeTransport();
    delete (globalThis as GlobalsWithMarker).__QUORVEL_DESKTOP__;
    rmSync(this.rootDir, { recursive: true, force: true });
  }
}

export function startQuorvelHost(): Promise<QuorvelHost> {
  return QuorvelHost.start();
}

/** The running host of a test file; members always refer to the current host. */
export interface QuorvelHostHandle {
  readonly current: QuorvelHost;
  readonly dataDir: string;
  readonly dbFile: string;
  readonly transport: BridgeTransport;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  execute(query: string, values?: unknown[]): Promise<[number, number]>;
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  /** Replaces the host by a new one in a new, empty data folder. */
  restart(): Promise<void>;
}

/** Registers one host for the calling test file (and a fresh one per test when asked). */
export function useQuorvelHost(options: { freshPerTest?: boolean } = {}): QuorvelHostHandle {
  let host: QuorvelHost | null = null;
  const current = (): QuorvelHost => {
    if (!host) throw new Error('quorvel-host is not running (use it inside tests)');
    return host;
  };
  const handle: QuorvelHostHandle = {
    get current() {
      return current();
    },
    get dataDir() {
      return current().dataDir;
    },
    get dbFile() {
      return current().dbFile;
    },
    get transport() {
      return current().transport;
    },
    invoke: (cmd, args) => current().invoke(cmd, args),
    execute: (query, values) => current().execute(query, values),
    select: <T>(query: string, values?: unknown[]) => current().select<T>(query, values),
    async restart() {
      if (host) await host.stop();
      host = null;
      host = await startQuorvelHost();
    },
  };
  beforeAll(async () => {
    host = await startQuorvelHost();
  });
  if (options.freshPerTest) {
    let first = true;
    beforeEach(async () => {
      if (first) first = false;
      else await handle.restart();
    });
  }
  afterAll(async () => {
    if (host) await host.stop();
    host = null;
  });
  return handle;
}
