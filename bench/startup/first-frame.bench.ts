// Time from process start to the first frame of the application frame, over five starts
// on a fresh profile and five on an existing one. The shell reports the moments itself
// when QUORVEL_STARTUP_TRACE is set ("startup-trace <ms> <event>" on stderr; "first-frame"
// is two animation frames after the front end mounted). Printed beside the floor we
// measured for a trivial page under Xvfb (0.60-0.67 s with compositing off). Asserts
// nothing about speed.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { rm } from 'node:fs/promises';
import { it } from 'vitest';
import {
  appBinary,
  createProfile,
  profileEnv,
  type Profile,
} from '../../tests/e2e/support/desktop';

const FLOOR_MS = 640;

function startOnce(profile: Profile): Promise<Record<string, number>> {
  return new Promise((resolve, reject) => {
    const child = spawn(appBinary(), [], {
      env: { ...process.env, ...profileEnv(profile), QUORVEL_STARTUP_TRACE: '1' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const events: Record<string, number> = {};
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('no first frame within 30 s'));
    }, 30_000);
    createInterface({ input: child.stderr }).on('line', (line) => {
      const match = /^startup-trace (\d+) (\S+)$/.exec(line);
      if (!match) return;
      events[match[2]] = Number(match[1]);
      if (match[2] === 'first-frame') {
        clearTimeout(timer);
        child.kill('SIGTERM');
        child.on('exit', () => resolve(events));
      }
    });
  });
}

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

it('first frame after process start', async () => {
  const rows: string[] = [];
  const existing = await createProfile();
  for (const kind of ['fresh', 'existing'] as const) {
    const runs: Array<Record<string, number>> = [];
    for (let run = 0; run < 5; run++) {
      const profile = kind === 'fresh' ? await createProfile() : existing;
      runs.push(await startOnce(profile));
      if (kind === 'fresh') await rm(profile.root, { recursive: true, force: true });
    }
    const phases = ['main', 'plugins-ready', 'window-created', 'first-frame'];
    rows.push(
      `${kind.padEnd(9)} ` +
        phases.map((phase) => `${phase} ${median(runs.map((r) => r[phase]))}`).join('  ') +
        `  | first-frame runs ${runs.map((r) => r['first-frame']).join(', ')} ms;` +
        ` ratio to floor ${(median(runs.map((r) => r['first-frame'])) / FLOOR_MS).toFixed(2)}`,
    );
  }
  await rm(existing.root, { recursive: true, force: true });
  console.log(`median ms since process start (floor ${FLOOR_MS} ms)\n${rows.join('\n')}`);
});
