// Shared by the dashboard benchmarks: seeding a leads table and running the dashboard's
// statements in the `sqlite3` command-line shell as the baseline.
import { spawnSync } from 'node:child_process';
import {
  CREATED_SERIES_SQL,
  STATUS_COUNTS_SQL,
  TOTAL_SQL,
  buildDayKeys,
  CREATED_SERIES_DAYS,
} from '../../ui/dashboard/dashboardQueries';

/** The recent-leads statement of the leads repository with its limit. */
export const RECENT_LEADS_SQL = 'SELECT * FROM leads ORDER BY updated_at DESC LIMIT 5';

export interface CliStatement {
  name: string;
  sql: string;
}

/** The four statements as the page sends them, with today's first day key in place of $1. */
export function dashboardStatements(now: Date = new Date()): CliStatement[] {
  const firstDay = buildDayKeys(CREATED_SERIES_DAYS, now)[0];
  return [
    { name: 'total', sql: TOTAL_SQL },
    { name: 'status counts', sql: STATUS_COUNTS_SQL },
    { name: 'created series', sql: CREATED_SERIES_SQL.replace('$1', `'${firstDay}'`) },
    { name: 'recent leads', sql: RECENT_LEADS_SQL },
  ];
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
