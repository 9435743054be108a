// The command bridge timed from the page of the real app, beside its floor measured in the
// same run: the floor page (bench/floor) in a bare view answers the same script messages
// itself, without our router, plugins or bridge script, and hands the page the same
// 10 000 lead rows as JSON text. Floor and app take turns (QUORVEL_BENCH_RUNS turns, 3 by
// default), each started afresh for its turn (the app on the seeded profile), five rounds
// each per turn. Prints the medians and ratios, then one line a
// script can read:
//   bench-summary bridge {"tiny":{"app":…,"floor":…,"ratio":…},"rows":{…},"turns":N}
// Asserts nothing about speed.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { it } from 'vitest';
import {
  createProfile,
  launchDesktop,
  type DesktopApp,
  type Profile,
} from '../../tests/e2e/support/desktop';
import { benchEnv, benchRuns, floorBinary, median } from '../startup/launch';

const SEED_10K = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, created_at, updated_at,
  lead_profile, company_id, primary_contact_id, lead_source, disqualification_reason, next_followup_due_at,
  expected_close_date, expected_value_amount_minor, expected_value_currency, gdpr_consent_at, company_display_name)
SELECT printf('00000000-0000-4000-8000-%012d', i), 'First' || i, 'Last' || i, 'lead' || i || '@example.com',
  '+47 4000' || i, 'open', 'team', '2026-01-01T10:00:00.000Z', '2026-02-01T10:00:00.000Z', 'b2b',
  printf('10000000-0000-4000-8000-%012d', i), NULL, 'website', NULL, '2026-03-01T11:00:00.000Z',
  '2026-06-30', i * 1000, 'NOK', '2026-01-01T10:00:00.000Z', 'Company ' || i FROM n`;

const SELECT_ALL = { db: 'sqlite:tradewisp.db', query: 'SELECT * FROM leads', values: [] };

interface Rounds {
  tiny: number[];
  rows: number[];
  count: number;
  error?: string;
}

async function floorRounds(rowsFile: string): Promise<Rounds> {
  const profile = await createProfile();
  try {
    const child = spawn(floorBinary(), ['--bridge', rowsFile], {
      env: benchEnv(profile),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.stderr.on('data', (chunk) => (err += chunk));
    const status = await new Promise<number | null>((resolve) => child.on('exit', resolve));
    const line = out.split('\n').find((text) => text.startsWith('{'));
    if (status !== 0 || !line) throw new Error(`floor page failed (${status}): ${out}${err}`);
    return (JSON.parse(line) as { args: Rounds }).args;
  } finally {
    await rm(profile.root, { recursive: true, force: true });
  }
}

function appRounds(app: DesktopApp): Promise<Rounds> {
  return app.session.executeAsync<Rounds>(
    `const [select, done] = arguments;
     const bridge = window.__QUORVEL_BRIDGE__;
     (async () => {
       const tiny = [];
       for (let round = 0; round < 5; round++) {
         const start = performance.now();
         for (let i = 0; i < 500; i++) await bridge.invoke('plugin:app|version', {});
         tiny.push((performance.now() - start) / 500);
       }
       const rows = [];
       let count = 0;
       for (let round = 0; round < 5; round++) {
         const start = performance.now();
         const answer = await bridge.invoke('plugin:sql|select', select);
         rows.push(performance.now() - start);
         count = answer.length;
       }
       done({ tiny, rows, count });
     })().catch((error) => done({ tiny: [], rows: [], count: 0, error: String(error) }));`,
    [SELECT_ALL],
  );
}

/** A turn of the app: started on the seeded profile like the floor page is, then closed. */
async function freshAppRounds(profile: Profile): Promise<Rounds> {
  const app = await launchDesktop({ profile });
  try {
    await app.session.setTimeouts({ script: 600_000 });
    return await appRounds(app);
  } finally {
    await app.close({ keepProfile: true });
  }
}

it('bridge round trips against a bare script-message floor', async () => {
  const turns = benchRuns(3);
  const work = await mkdtemp(path.join(os.tmpdir(), 'quorvel-bench-bridge-'));
  const profile = await createProfile();
  try {
    const rowsFile = path.join(work, 'rows.json');
    const seeding = await launchDesktop({ profile });
    try {
      const seeded = await seeding.invoke('plugin:sql|execute', {
        ...SELECT_ALL,
        query: SEED_10K,
      });
      if (!seeded.ok) throw new Error(String(seeded.error));
      const rows = await seeding.invoke('plugin:sql|select', SELECT_ALL);
      if (!rows.ok) throw new Error(String(rows.error));
      await writeFile(rowsFile, JSON.stringify(rows.value));
    } finally {
      await seeding.close({ keepProfile: true });
    }

    const all: Record<'app' | 'floor', Rounds[]> = { app: [], floor: [] };
    for (let turn = 0; turn < turns; turn++) {
      for (const program of turn % 2 ? (['app', 'floor'] as const) : (['floor', 'app'] as const)) {
        const rounds =
          program === 'app' ? await freshAppRounds(profile) : await floorRounds(rowsFile);
        if (rounds.error) throw new Error(`${program}: ${rounds.error}`);
        all[program].push(rounds);
      }
    }

    const lines = ['case                        app        floor   ratio'];
    const summary: Record<string, unknown> = { turns };
    for (const [name, label, digits] of [
      ['tiny', 'tiny command round trip', 3],
      ['rows', `select ${all.app[0].count} lead rows`, 1],
    ] as const) {
      const app = median(all.app.flatMap((rounds) => rounds[name]));
      const floor = median(all.floor.flatMap((rounds) => rounds[name]));
      const ratio = app / floor;
      lines.push(
        `${label.padEnd(24)} ${app.toFixed(digits).padStart(8)} ms ${floor.toFixed(digits).padStart(8)} ms ${ratio.toFixed(2).padStart(6)}`,
      );
      summary[name] = {
        app: Number(app.toFixed(digits)),
        floor: Number(floor.toFixed(digits)),
        ratio: Number(ratio.toFixed(3)),
      };
    }
    for (const program of ['floor', 'app'] as const) {
      lines.push(
        `${program} rows, every round: ${all[program]
          .flatMap((rounds) => rounds.rows.map((ms) => ms.toFixed(0)))
          .join(', ')} ms`,
      );
    }
    console.log(`${lines.join('\n')}\nbench-summary bridge ${JSON.stringify(summary)}`);
  } finally {
    await rm(work, { recursive: true, force: true });
    await rm(profile.root, { recursive: true, force: true });
  }
});
