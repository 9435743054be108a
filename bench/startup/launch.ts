// Starting the app and the floor page side by side for the start-up and memory benchmarks.
//
// Both programs print "startup-trace <ms since process start> <event>" on stderr when
// QUORVEL_STARTUP_TRACE is set; "first-frame" comes two animation frames after the page
// has something in #app. Both get the same environment and profile layout.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot } from '../../tests/e2e/support/paths';
import { appBinary, profileEnv, type Profile } from '../../tests/e2e/support/desktop';

export type Program = 'app' | 'floor';

export const floorBinary = (): string =>
  process.env.QUORVEL_FLOOR_BIN ?? path.join(repoRoot, 'build', 'bench', 'quorvel_floor_page');

export const binaryOf = (program: Program): string =>
  program === 'app' ? appBinary() : floorBinary();

/** Runs started by the benchmarks: QUORVEL_BENCH_RUNS, default `fallback`. */
export function benchRuns(fallback: number): number {
  const value = Number(process.env.QUORVEL_BENCH_RUNS);
  return Number.isInteger(value) && value > 0 ? value : fallback;
}

/** Without a session bus when QUORVEL_BENCH_BUS=none (no Secret Service reachable at all). */
export function benchEnv(profile: Profile, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    ...profileEnv(profile),
    QUORVEL_STARTUP_TRACE: '1',
    ...extra,
  };
  if (process.env.QUORVEL_BENCH_BUS === 'none') delete env.DBUS_SESSION_BUS_ADDRESS;
  return env;
}

export interface Started {
  child: ChildProcess;
  /** Event name -> ms since process start, in arrival order. */
  events: Map<string, number>;
  /** Resolves with the event's time once it has been printed. */
  waitFor(event: string, timeoutMs?: number): Promise<number>;
  stop(): Promise<void>;
}

export function start(
  program: Program,
  profile: Profile,
  extraEnv: Record<string, string> = {},
): Started {
  const child = spawn(binaryOf(program), [], {
    env: benchEnv(profile, extraEnv),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const events = new Map<string, number>();
  const waiters = new Map<string, Array<(ms: number) => void>>();
  let stderr = '';
  createInterface({ input: child.stderr! }).on('line', (line) => {
    const match = /^startup-trace (\d+) (\S+)$/.exec(line);
    if (!match) {
      stderr += `${line}\n`;
      return;
    }
    const ms = Number(match[1]);
    events.set(match[2], ms);
    for (const wake of waiters.get(match[2]) ?? []) wake(ms);
    waiters.delete(match[2]);
  });
  const exited = new Promise<void>((resolve) => child.on('exit', () => resolve()));
  return {
    child,
    events,
    waitFor(event, timeoutMs = 60_000) {
      const known = events.get(event);
      if (known !== undefined) return Promise.resolve(known);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          reject(new Error(`${program}: no "${event}" within ${timeoutMs} ms\n${stderr}`));
        }, timeoutMs);
        const list = waiters.get(event) ?? [];
        list.push((ms) => {
          clearTimeout(timer);
          resolve(ms);
        });
        waiters.set(event, list);
        void exited.then(() => {
          clearTimeout(timer);
          if (!events.has(event))
            reject(new Error(`${program} ended before "${event}"\n${stderr}`));
        });
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Starts a program, waits for its first frame, stops it; returns its trace. */
export async function startToFirstFrame(
  program: Program,
  profile: Profile,
): Promise<Map<string, number>> {
  const started = start(program, profile);
  try {
    await started.waitFor('first-frame');
    return new Map(started.events);
  } finally {
    await started.stop();
  }
}

async function childrenOf(pid: number): Promise<number[]> {
  const tasks = await readdir(`/proc/${pid}/task`).catch(() => [] as string[]);
  const result: number[] = [];
  for (const task of tasks) {
    const text = await readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '');
    for (const child of text.split(/\s+/).filter(Boolean)) result.push(Number(child));
  }
  return result;
}

/** The process and all its descendants (the web and network processes of WebKit). */
export async function processTree(pid: number): Promise<number[]> {
  const all = [pid];
  for (let index = 0; index < all.length; index++) all.push(...(await childrenOf(all[index])));
  return all;
}

/** Proportional set size of a process tree, in kB (shared pages split between sharers). */
export async function treePssKb(pid: number): Promise<{ total: number; processes: number }> {
  const pids = await processTree(pid);
  let total = 0;
  for (const each of pids) {
    const text = await readFile(`/proc/${each}/smaps_rollup`, 'utf8').catch(() => '');
    const match = /^Pss:\s+(\d+) kB/m.exec(text);
    if (match) total += Number(match[1]);
  }
  return { total, processes: pids.length };
}

export const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** Proportional set size (kB) of WebKit's web process below `pid`; NaN when there is none. */
export async function webProcessPssKb(pid: number): Promise<number> {
  for (const each of await processTree(pid)) {
    const name = (await readFile(`/proc/${each}/comm`, 'utf8').catch(() => '')).trim();
    if (!name.startsWith('WebKitWebProces')) continue;
    const rollup = await readFile(`/proc/${each}/smaps_rollup`, 'utf8').catch(() => '');
    return Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? Number.NaN);
  }
  return Number.NaN;
}
