// Dashboard reads: each of the four through the real shell (`quorvel-host`: bridge, JSON
// lines, SQL plugin, mapping), and all four together as the view runs them, beside the same
// statements in the `sqlite3` command-line shell on the same file, for 10 000 and 100 000
// leads; then once more without the status/creation-day index, to show what it saves.
//
// Run (needs build/shell/quorvel-host and the sqlite3 program):
//   npx vitest run -c bench/dashboard/vitest.config.ts bench/dashboard/queries.bench.ts
//
// Each case: 2 warm-up rounds, then at least 15 rounds and 1 s; medians in milliseconds:
//   host      through quorvel-host (what the page waits for)
//   cli stmt  the statement(s) alone, as sqlite3's ".timer on" reports them (elapsed)
//   cli cpu   the processor time of the same (user + system): the least the work costs
//   cli wall  one sqlite3 process per round (start-up, statements, output)
import { afterAll, beforeAll, describe, it } from 'vitest';
import { getLocalDb, type SqlDatabase } from '@/core/db';
import {
  CREATED_SERIES_DAYS,
  queryCreatedSeries,
  queryDashboardData,
  queryStatusCounts,
  queryTotalLeads,
} from '@/dashboard/dashboardQueries';
import { fetchRecentLeads } from '@/leads/leadRepository';
import { startQuorvelHost, type QuorvelHost } from '@/testing/quorvelHost';
import { dashboardStatements, median, runCli, seedLeads, type CliStatement } from './sqlite';

const SIZES = [10_000, 100_000];
const WARMUP_ROUNDS = 2;
const MIN_ROUNDS = 15;
const MIN_TIME_MS = 1000;

interface Row {
  label: string;
  host: number[];
  cliStatement: number[];
  cliCpu: number[];
  cliWall: number[];
}
const rows: Row[] = [];

// The statements the reads send, taken from the reads before any host is started.
let pageStatements: CliStatement[] = [];
beforeAll(async () => {
  pageStatements = await dashboardStatements();
});

type HostRead = (db: SqlDatabase) => Promise<unknown>;
const READS: Array<[string, HostRead, number[]]> = [
  ['total', queryTotalLeads, [0]],
  ['status counts', queryStatusCounts, [1]],
  ['created series', (db) => queryCreatedSeries(db, CREATED_SERIES_DAYS), [2]],
  ['recent leads', () => fetchRecentLeads(5), [3]],
  ['all four, together', (db) => queryDashboardData(db), [0, 1, 2, 3]],
];

async function measure(
  label: string,
  host: QuorvelHost,
  db: SqlDatabase,
  read: HostRead,
  which: number[],
): Promise<void> {
  const statements = pageStatements.filter((_, index) => which.includes(index));
  const row: Row = { label, host: [], cliStatement: [], cliCpu: [], cliWall: [] };
  const round = async (record: boolean) => {
    const started = performance.now();
    await read(db);
    const hostTime = performance.now() - started;
    const cli = runCli(
      host.dbFile,
      statements.map((statement) => statement.sql),
    );
    if (!record) return;
    row.host.push(hostTime);
    row.cliStatement.push(cli.statements.reduce((sum, time) => sum + time, 0));
    row.cliCpu.push(cli.cpu.reduce((sum, time) => sum + time, 0));
    row.cliWall.push(cli.wall);
  };
  for (let k = 0; k < WARMUP_ROUNDS; k += 1) await round(false);
  const started = performance.now();
  while (row.host.length < MIN_ROUNDS || performance.now() - started < MIN_TIME_MS) {
    await round(true);
  }
  rows.push(row);
}

for (const size of SIZES) {
  describe(`${size} leads`, () => {
    let host: QuorvelHost;
    let db: SqlDatabase;

    beforeAll(async () => {
      host = await startQuorvelHost();
      await host.select('SELECT 1'); // the file and its schema exist from here on
      seedLeads(host.dbFile, size);
      db = (await getLocalDb())!;
    });

    afterAll(async () => {
      await host.stop();
    });

    it('the four reads with the index', async () => {
      for (const [name, read, which] of READS) {
        await measure(`${size} ${name}`, host, db, read, which);
      }
    });

    it('the index-backed reads without the index', async () => {
      await host.execute('DROP INDEX idx_local_leads_status_created_day');
      // Status counts, created series and all four together: the reads that use the index.
      for (const [name, read, which] of [READS[1], READS[2], READS[4]]) {
        await measure(`${size} ${name} (no index)`, host, db, read, which);
      }
    });
  });
}

afterAll(() => {
  const lines = ['', 'dashboard reads, median milliseconds'];
  lines.push(
    'case'.padEnd(36) +
      'host'.padStart(9) +
      'cli stmt'.padStart(10) +
      'cli cpu'.padStart(9) +
      'cli wall'.padStart(10) +
      'host/stmt'.padStart(11) +
      'host/wall'.padStart(11),
  );
  for (const row of rows) {
    const host = median(row.host);
    const statement = median(row.cliStatement);
    const wall = median(row.cliWall);
    lines.push(
      row.label.padEnd(36) +
        host.toFixed(2).padStart(9) +
        statement.toFixed(2).padStart(10) +
        median(row.cliCpu).toFixed(2).padStart(9) +
        wall.toFixed(1).padStart(10) +
        (statement > 0 ? (host / statement).toFixed(2) : 'n/a').padStart(11) +
        (host / wall).toFixed(2).padStart(11),
    );
  }
  console.log(lines.join('\n'));
});
