// Leads list speed: `listLocalLeads` end to end through the real shell (`quorvel-host`:
// bridge, JSON lines, SQL plugin, row mapping) beside the same statement in the `sqlite3`
// command-line shell on the same database file, for 10 000 and 100 000 leads.
//
// Run (needs build/shell/quorvel-host and the sqlite3 program):
//   npx vitest run -c bench/leads/vitest.config.ts
// (a plain Vitest run with its own config: Vitest's bench mode runs no set-up hooks.)
//
// Each case runs 2 warm-up rounds, then at least 15 rounds and 2 s; a summary prints medians:
//   host      listLocalLeads through quorvel-host (what the page waits for)
//   cli wall  one sqlite3 process per run (start-up, statement, output)
//   cli stmt  the statement alone, as sqlite3's ".timer on" reports it
// and the ratios host / cli wall and host / cli stmt. Aim: 10 000 leads under 50 ms (host).
import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { buildLeadListQuery, listLocalLeads, withFollowupBounds } from '@/leads/leadRepository';
import type { LeadListFilter } from '@/leads/leadRepository';
import { startQuorvelHost, type QuorvelHost } from '@/testing/quorvelHost';

const SIZES = [10_000, 100_000];
const FILTERS: Array<[string, LeadListFilter]> = [
  ['search "lee"', { search: 'lee' }],
  ['followup_today', { quickFilter: 'followup_today', followupListHideDueOlderThanDays: 7 }],
];
const WARMUP_ROUNDS = 2;
const MIN_ROUNDS = 15;
const MIN_TIME_MS = 2000;

interface Sample {
  host: number[];
  cliWall: number[];
  cliStatement: number[];
  rows: number;
  cliRows: number;
}
const samples = new Map<string, Sample>();

function sample(label: string): Sample {
  let entry = samples.get(label);
  if (!entry) {
    entry = { host: [], cliWall: [], cliStatement: [], rows: 0, cliRows: 0 };
    samples.set(label, entry);
  }
  return entry;
}

function median(values: number[]): number {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function sqlText(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number') return String(value);
  return `'${String(value).replace(/'/g, "''")}'`;
}

/** Runs the page's statement with its parameters in the sqlite3 shell; returns timings. */
function runCli(
  dbFile: string,
  filter: LeadListFilter,
): { wall: number; statement: number; rows: number } {
  const { sql, values } = buildLeadListQuery(withFollowupBounds(filter));
  const script = [
    ...values.map((value, index) => `.parameter set $${index + 1} ${sqlText(value)}`),
    '.mode json',
    '.timer on',
    `${sql};`,
  ].join('\n');
  const started = performance.now();
  const result = spawnSync('sqlite3', [dbFile], { input: script, maxBuffer: 1 << 30 });
  const wall = performance.now() - started;
  if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr.toString()}`);
  const output = result.stdout.toString();
  const timer = /Run Time: real ([0-9.]+)/.exec(output);
  const json = output.replace(/^Run Time:.*$/m, '').trim();
  const rows = json === '' ? 0 : (JSON.parse(json) as unknown[]).length;
  return { wall, statement: timer ? Number(timer[1]) * 1000 : Number.NaN, rows };
}

const FIRST = ['Ann', 'Bo', 'Carl', 'Dina', 'Eva', 'Finn', 'Gro', 'Hans', 'Ida', 'Jon'];
const LAST = ['Lee', 'Berg', 'Dahl', 'Holm', 'Lund', 'Moe', 'Nilsen', 'Strand', 'Vik', 'Aas'];

/** Fills `leads` with n rows: mixed profiles, 40 % with a follow-up within ±30 days. */
function seed(dbFile: string, n: number): void {
  const now = Date.now();
  const pick = (list: string[]) =>
    `CASE (i * 7) % ${list.length} ${list.map((v, k) => `WHEN ${k} THEN '${v}'`).join(' ')} END`;
  const pickLast = pick(LAST).replace('(i * 7)', '(i * 13 / 10)');
  const script = `
    PRAGMA journal_mode = DELETE;
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${n})
    INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, created_at,
                       updated_at, lead_profile, next_followup_due_at)
    SELECT printf('lead-%08d', i), ${pick(FIRST)}, ${pickLast},
           CASE WHEN i % 3 = 0 THEN NULL ELSE printf('person%d@example.com', i) END,
           CASE WHEN i % 4 = 0 THEN NULL ELSE printf('+47 %08d', i) END,
           CASE i % 5 WHEN 0 THEN 'open' WHEN 1 THEN 'qualified' WHEN 2 THEN 'won'
                      WHEN 3 THEN 'lost' ELSE 'archived' END,
           CASE WHEN i % 2 = 0 THEN 'private' ELSE 'team' END,
           strftime('%Y-%m-%dT%H:%M:%fZ', ${now / 1000} - (i % 900) * 86400, 'unixepoch'),
           strftime('%Y-%m-%dT%H:%M:%fZ', ${now / 1000} - (i * 37 % 90000) * 60, 'unixepoch'),
           CASE i % 3 WHEN 0 THEN 'b2b' WHEN 1 THEN 'b2c' ELSE 'simple' END,
           CASE WHEN i % 5 < 2 THEN strftime('%Y-%m-%dT%H:%M:%fZ',
                ${now / 1000} + ((i * 7919) % 86400 - 43200) * 60, 'unixepoch') END
    FROM n;
    COMMIT;`;
  const result = spawnSync('sqlite3', [dbFile], { input: script });
  if (result.status !== 0) throw new Error(`seeding failed: ${result.stderr.toString()}`);
}

for (const size of SIZES) {
  describe(`${size} leads`, () => {
    let host: QuorvelHost;

    beforeAll(async () => {
      host = await startQuorvelHost();
      await host.select('SELECT 1'); // the database file and schema exist from here on
      seed(host.dbFile, size);
      for (const [name, filter] of FILTERS) {
        sample(`${size} ${name}`).rows = (await listLocalLeads(filter)).length;
      }
    });

    afterAll(async () => {
      await host.stop();
    });

    for (const [name, filter] of FILTERS) {
      const label = `${size} ${name}`;
      it(name, async () => {
        const entry = sample(label);
        const round = async (record: boolean) => {
          const started = performance.now();
          await listLocalLeads(filter);
          const hostTime = performance.now() - started;
          const cli = runCli(host.dbFile, filter);
          if (!record) return;
          entry.host.push(hostTime);
          entry.cliWall.push(cli.wall);
          entry.cliStatement.push(cli.statement);
          entry.cliRows = cli.rows;
        };
        for (let k = 0; k < WARMUP_ROUNDS; k += 1) await round(false);
        const started = performance.now();
        while (entry.host.length < MIN_ROUNDS || performance.now() - started < MIN_TIME_MS) {
          await round(true);
        }
      });
    }
  });
}

afterAll(() => {
  const lines = ['', 'leads list, median milliseconds'];
  lines.push(
    'case'.padEnd(30) +
      'rows'.padStart(7) +
      'cli rows'.padStart(9) +
      'host'.padStart(9) +
      'cli wall'.padStart(10) +
      'cli stmt'.padStart(10) +
      'host/wall'.padStart(11) +
      'host/stmt'.padStart(11),
  );
  for (const [label, entry] of samples) {
    const host = median(entry.host);
    const wall = median(entry.cliWall);
    const statement = median(entry.cliStatement);
    lines.push(
      label.padEnd(30) +
        String(entry.rows).padStart(7) +
        String(entry.cliRows).padStart(9) +
        host.toFixed(1).padStart(9) +
        wall.toFixed(1).padStart(10) +
        statement.toFixed(1).padStart(10) +
        (host / wall).toFixed(2).padStart(11) +
        (statement > 0 ? (host / statement).toFixed(2) : 'n/a').padStart(11),
    );
  }
  console.log(lines.join('\n'));
});
