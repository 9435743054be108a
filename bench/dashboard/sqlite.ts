// Shared by the dashboard benchmarks: seeding a leads table and running the dashboard's
// statements in the `sqlite3` command-line shell as the baseline.
import { spawnSync } from 'node:child_process';
import { resetBridgeTransport, setBridgeTransport } from '../../ui/core/bridge';
import { SqlDatabase } from '../../ui/core/db';
import { forgetLocalDbForTests } from '../../ui/core/db/localDb';
import { queryDashboardData } from '../../ui/dashboard/dashboardQueries';

export interface CliStatement {
  name: string;
  sql: string;
}

const NAMES = ['total', 'status counts', 'created series', 'recent leads'];

/** A bound value written as an SQL literal. */
function literal(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number') return String(value);
  return `'${String(value).replaceAll("'", "''")}'`;
}

/**
 * The four statements exactly as the page sends them, with their values in place of $1, $2,
 * …: the dashboard's reads run once against a bridge that records them and answers nothing.
 * Call it before a host or app bridge is set up (it resets the bridge afterwards).
 */
export async function dashboardStatements(now: Date = new Date()): Promise<CliStatement[]> {
  const sent: Array<{ query: string; values: unknown[] }> = [];
  const globals = globalThis as { __QUORVEL_DESKTOP__?: unknown };
  const marker = globals.__QUORVEL_DESKTOP__;
  globals.__QUORVEL_DESKTOP__ = true;
  forgetLocalDbForTests();
  setBridgeTransport({
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'plugin:sql|load') return args?.db;
      if (cmd === 'plugin:sql|select') {
        sent.push({ query: String(args?.query), values: (args?.values as unknown[]) ?? [] });
      }
      return [];
    },
    createChannel: () => 0,
  });
  try {
    await queryDashboardData(new SqlDatabase('sqlite:tradewisp.db'), now);
  } finally {
    resetBridgeTransport();
    forgetLocalDbForTests();
    globals.__QUORVEL_DESKTOP__ = marker;
  }
  if (sent.length !== NAMES.length) throw new Error(`expected 4 statements, got ${sent.length}`);
  return sent.map(({ query, values }, index) => ({
    name: NAMES[index],
    // Highest numbers first, so that $1 does not eat the start of $10.
    sql: values.reduceRight<string>(
      (sql, value, at) => sql.replaceAll(`$${at + 1}`, literal(value)),
      query,
    ),
  }));
}

/** Fills `leads` with n rows in every status, created over the last 900 days. */
export function seedLeads(dbFile: string, n: number): void {
  const now = Date.now() / 1000;
  const script = `
    PRAGMA journal_mode = DELETE;
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${n})
    INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, created_at,
                       updated_at, lead_profile)
    SELECT printf('lead-%08d', i), 'Person' || i, 'Example',
           CASE WHEN i % 3 = 0 THEN NULL ELSE printf('person%d@example.com', i) END,
           CASE WHEN i % 4 = 0 THEN NULL ELSE printf('+47 %08d', i) END,
           CASE i % 6 WHEN 0 THEN 'open' WHEN 1 THEN 'qualified' WHEN 2 THEN 'won'
                      WHEN 3 THEN 'lost' WHEN 4 THEN 'archived' ELSE 'blocked' END,
           CASE WHEN i % 2 = 0 THEN 'private' ELSE 'team' END,
           strftime('%Y-%m-%dT%H:%M:%fZ', ${now} - (i % 900) * 86400 - (i * 7 % 86400), 'unixepoch'),
           strftime('%Y-%m-%dT%H:%M:%fZ', ${now} - (i * 37 % 90000) * 60, 'unixepoch'),
           CASE i % 3 WHEN 0 THEN 'b2b' WHEN 1 THEN 'b2c' ELSE 'simple' END
    FROM n;
    COMMIT;`;
  const result = spawnSync('sqlite3', [dbFile], { input: script });
  if (result.status !== 0) throw new Error(`seeding failed: ${result.stderr.toString()}`);
}

/**
 * Runs statements in one sqlite3 process; gives the wall time of the process and, per
 * statement, the elapsed and the processor time that its ".timer" reports, in milliseconds.
 */
export function runCli(
  dbFile: string,
  statements: readonly string[],
): { wall: number; statements: number[]; cpu: number[] } {
  const script = ['.mode list', '.timer on', ...statements.map((sql) => `${sql};`)].join('\n');
  const started = performance.now();
  const result = spawnSync('sqlite3', [dbFile], { input: script, maxBuffer: 1 << 28 });
  const wall = performance.now() - started;
  if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr.toString()}`);
  const timers = [
    ...result.stdout.toString().matchAll(/Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+)/g),
  ];
  if (timers.length !== statements.length) throw new Error('sqlite3 reported no timings');
  return {
    wall,
    statements: timers.map((match) => Number(match[1]) * 1000),
    cpu: timers.map((match) => (Number(match[2]) + Number(match[3])) * 1000),
  };
}

export function median(values: readonly number[]): number {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}
