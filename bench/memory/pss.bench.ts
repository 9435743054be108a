// Memory of the app against the floor page (bench/floor), started alternately in the same
// run on existing profiles: the proportional set size (PSS) summed over each program's
// process tree (the program, WebKit's web and network processes), after the first frame of
// a launch that opens no view, and in another launch after the app has opened every view
// through its sidebar. The floor page is measured the same way (it has no views; it just
// waits as long). Prints every
// run, medians and ratios, then one line a script can read:
//   bench-summary memory {"start":{"app":…,"floor":…,"ratio":…},"views":{…},"runs":N}
// Asserts nothing about memory.
import { rm } from 'node:fs/promises';
import { it } from 'vitest';
import { createProfile, type Profile } from '../../tests/e2e/support/desktop';
import {
  benchRuns,
  median,
  start,
  startToFirstFrame,
  treePssKb,
  type Program,
} from '../startup/launch';

const VIEWS = ['/leads', '/help', '/settings', '/'];
/** Time for deferred work (timers, idle collection) to settle before each sample. */
const SETTLE_MS = 3000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface Sample {
  start: number;
  views: number;
  processes: number;
}

/**
 * One sample in a launch of its own: "start" after the first frame (the app visits no view),
 * "views" after the app has opened every view (the floor page waits as long).
 */
async function sampleOnce(
  program: Program,
  profile: Profile,
  moment: 'start' | 'views',
): Promise<{ kb: number; processes: number }> {
  const visits = program === 'app' && moment === 'views';
  const started = start(
    program,
    profile,
    visits ? { QUORVEL_STARTUP_TRACE_VISIT: VIEWS.join(',') } : {},
  );
  try {
    await started.waitFor('first-frame');
    if (moment === 'views') {
      if (visits) await started.waitFor('visits-done');
      else await sleep(2000);
    }
    await sleep(SETTLE_MS);
    const sample = await treePssKb(started.child.pid!);
    return { kb: sample.total, processes: sample.processes };
  } finally {
    await started.stop();
  }
}

async function measure(program: Program, profile: Profile): Promise<Sample> {
  const first = await sampleOnce(program, profile, 'start');
  const second = await sampleOnce(program, profile, 'views');
  return { start: first.kb, views: second.kb, processes: second.processes };
}

it('memory of the app against the floor page', async () => {
  const runs = benchRuns(5);
  const profiles: Record<Program, Profile> = {
    floor: await createProfile(),
    app: await createProfile(),
  };
  const samples: Record<Program, Sample[]> = { floor: [], app: [] };
  try {
    for (const program of ['floor', 'app'] as const)
      await startToFirstFrame(program, profiles[program]);
    for (let run = 0; run < runs; run++) {
      const order: Program[] = run % 2 ? ['app', 'floor'] : ['floor', 'app'];
      for (const program of order) samples[program].push(await measure(program, profiles[program]));
    }
  } finally {
    for (const profile of Object.values(profiles))
      await rm(profile.root, { recursive: true, force: true });
  }

  const mb = (kb: number) => (kb / 1024).toFixed(1);
  const lines: string[] = ['PSS of the process tree, MB'];
  for (const program of ['floor', 'app'] as const) {
    lines.push(
      `  ${program.padEnd(5)} after start: ${samples[program].map((s) => mb(s.start)).join(', ')}` +
        `; after views: ${samples[program].map((s) => mb(s.views)).join(', ')}` +
        ` (${samples[program][0].processes} processes)`,
    );
  }
  const summary: Record<string, unknown> = { runs };
  for (const moment of ['start', 'views'] as const) {
    const app = median(samples.app.map((s) => s[moment]));
    const floor = median(samples.floor.map((s) => s[moment]));
    const ratio = app / floor;
    lines.push(
      `  median ${moment === 'start' ? 'after start' : 'after views'}: app ${mb(app)} MB, floor ${mb(floor)} MB, ratio ${ratio.toFixed(2)}`,
    );
    summary[moment] = {
      appMb: Number(mb(app)),
      floorMb: Number(mb(floor)),
      ratio: Number(ratio.toFixed(3)),
    };
  }
  console.log(`${lines.join('\n')}\nbench-summary memory ${JSON.stringify(summary)}`);
});
