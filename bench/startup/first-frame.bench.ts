// Process start to first frame: the app against the floor page (bench/floor), started
// alternately in the same run, on fresh profiles and on existing ones. Prints every run,
// the medians of the app's phases and the ratios, then one line a script can read:
//   bench-summary startup {"existing":{"app":…,"floor":…,"ratio":…},"fresh":{…},"runs":N}
// Asserts nothing about speed. See the README's benchmark section for the command.
import { rm } from 'node:fs/promises';
import { it } from 'vitest';
import { createProfile, type Profile } from '../../tests/e2e/support/desktop';
import { benchRuns, median, startToFirstFrame, type Program } from './launch';

const PHASES = ['main', 'plugins-ready', 'window-created', 'first-frame'] as const;
const PROGRAMS: Program[] = ['floor', 'app'];

type Kind = 'fresh' | 'existing';

it('first frame of the app against the floor page', async () => {
  const runs = benchRuns(7);
  const traces: Record<Kind, Record<Program, Array<Map<string, number>>>> = {
    fresh: { floor: [], app: [] },
    existing: { floor: [], app: [] },
  };
  const kept: Record<Program, Profile> = {
    floor: await createProfile(),
    app: await createProfile(),
  };
  const lines: string[] = [];
  try {
    // One unmeasured start makes the kept profiles "existing" (database, web view data).
    for (const program of PROGRAMS) await startToFirstFrame(program, kept[program]);

    for (let run = 0; run < runs; run++) {
      // Alternate which program goes first, so neither always follows the other.
      const order = run % 2 ? [...PROGRAMS].reverse() : PROGRAMS;
      for (const kind of ['existing', 'fresh'] as const) {
        for (const program of order) {
          const profile = kind === 'fresh' ? await createProfile() : kept[program];
          try {
            traces[kind][program].push(await startToFirstFrame(program, profile));
          } finally {
            if (kind === 'fresh') await rm(profile.root, { recursive: true, force: true });
          }
        }
      }
    }
  } finally {
    for (const program of PROGRAMS) await rm(kept[program].root, { recursive: true, force: true });
  }

  const summary: Record<string, unknown> = { runs };
  for (const kind of ['existing', 'fresh'] as const) {
    const frames = (program: Program) => traces[kind][program].map((t) => t.get('first-frame')!);
    lines.push(`${kind} profile, ms since process start`);
    for (const program of PROGRAMS) {
      lines.push(`  ${program.padEnd(5)} first frame, every run: ${frames(program).join(', ')}`);
    }
    const phaseMedians = PHASES.map((phase) => {
      const values = traces[kind].app.map((t) => t.get(phase)).filter((v) => v !== undefined);
      return `${phase} ${median(values)}`;
    });
    lines.push(`  app phases (median): ${phaseMedians.join('  ')}`);
    const app = median(frames('app'));
    const floor = median(frames('floor'));
    const ratio = app / floor;
    lines.push(`  median first frame: app ${app} ms, floor ${floor} ms, ratio ${ratio.toFixed(2)}`);
    summary[kind] = { app, floor, ratio: Number(ratio.toFixed(3)) };
  }
  console.log(`${lines.join('\n')}\nbench-summary startup ${JSON.stringify(summary)}`);
});
