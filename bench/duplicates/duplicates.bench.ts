// Finding duplicate leads, end to end through the real shell (`quorvel-host`: bridge, JSON
// lines, SQL plugin), beside the sqlite3 command-line shell running the same grouping in SQL on
// the same file in the same run, the two alternating:
//   ours     findDuplicateGroups: one streamed pass over the key columns in pages of 5000 (id
//            order), keys folded in the page (e-mail, national phone number, accent-free name
//            with company), grouped in maps, groups with equal members joined
//   sqlite3  three GROUP BY ... HAVING count(*) > 1 over keys computed in SQL (lower/trim of
//            the e-mail, the phone's digits by nested replace(), lower names with company):
//            the nearest SQL can get without accent folding or country codes
// The leads: SIZE rows; every 50th repeats the e-mail of the one before in capitals with a
// blank, every 70th writes the phone of the one before in its national form.
//
// Run (needs build/shell/quorvel-host and sqlite3):
//   npx vitest run -c bench/duplicates/vitest.config.ts
//   QUORVEL_BENCH_SIZES=10000,100000 to change the sizes (the last one is summarised).
import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { findDuplicateGroups } from '@/duplicates/findDuplicates';
import { startQuorvelHost, type QuorvelHost } from '@/testing/quorvelHost';

const SIZES = (process.env.QUORVEL_BENCH_SIZES ?? '10000,100000').split(',').map(Number);
const ROUNDS = 3;

const FILL = `
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $1 - 1)
INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, lead_profile,
                   gdpr_consent_at, created_at, updated_at)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'Person' || (i % 40000), 'Lee' || (i % 97),
       CASE WHEN i % 50 = 1 THEN 'PERSON' || (i - 1) || '@Example.com ' ELSE 'person' || i || '@example.com' END,
       CASE WHEN i % 70 = 1 THEN '0' || (40000000 + i - 1) ELSE '+47 ' || (40000000 + i) END,
       'open', 'private', 'b2c', '2025-01-02T00:00:00.000Z',
       '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'
FROM n`;

const DIGITS = (column: string) =>
  ['+', ' ', '-', '(', ')', '.', '/'].reduce((text, c) => `replace(${text}, '${c}', '')`, column);

const BASELINE = `
SELECT count(*) FROM (SELECT lower(trim(email)) AS k FROM leads WHERE email IS NOT NULL AND trim(email) <> '' GROUP BY k HAVING count(*) > 1);
SELECT count(*) FROM (SELECT ltrim(${DIGITS('phone')}, '0') AS k FROM leads WHERE phone IS NOT NULL GROUP BY k HAVING count(*) > 1 AND length(k) >= 6);
SELECT count(*) FROM (SELECT lower(first_name || ' ' || last_name) || '|' || lower(coalesce(company_display_name, company_id, '')) AS k FROM leads GROUP BY k HAVING count(*) > 1);
`;

interface Row {
  size: number;
  oursMs: number;
  sqliteMs: number;
  groups: number;
}
const results: Row[] = [];

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function sqliteMs(dbFile: string): number {
  const started = performance.now();
  const run = spawnSync('sqlite3', ['-readonly', dbFile], { input: BASELINE });
  const ms = performance.now() - started;
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr.toString()}`);
  return ms;
}

for (const size of SIZES) {
  describe(`${size} leads`, () => {
    let host: QuorvelHost;

    beforeAll(async () => {
      host = await startQuorvelHost();
      await host.execute(FILL, [size]);
    });

    afterAll(async () => {
      await host.stop();
    });

    it('finds the duplicate groups', async () => {
      const ours: number[] = [];
      const cli: number[] = [];
      let groups = 0;
      for (let round = 0; round < ROUNDS; round += 1) {
        cli.push(sqliteMs(host.dbFile));
        const started = performance.now();
        let reports = 0;
        const found = await findDuplicateGroups({ onProgress: () => (reports += 1) });
        ours.push(performance.now() - started);
        groups = found.length;
        expect(reports).toBeGreaterThan(1);
      }
      // Every 50th e-mail and every 70th phone repeats the one before; both at once (every
      // 350th) is one group with two reasons.
      const pairs = (every: number) => Math.floor((size - 1 + every - 1) / every);
      expect(groups).toBe(pairs(50) + pairs(70) - pairs(350));
      results.push({ size, oursMs: median(ours), sqliteMs: median(cli), groups });
    });
  });
}

afterAll(() => {
  const lines = ['', 'Duplicate finding: median wall milliseconds of 3 alternating rounds'];
  lines.push(
    'leads'.padEnd(10) +
      'groups'.padStart(8) +
      'ours ms'.padStart(10) +
      'sqlite3 ms'.padStart(12) +
      'ratio'.padStart(8),
  );
  for (const row of results) {
    lines.push(
      String(row.size).padEnd(10) +
        String(row.groups).padStart(8) +
        row.oursMs.toFixed(0).padStart(10) +
        row.sqliteMs.toFixed(0).padStart(12) +
        (row.oursMs / row.sqliteMs).toFixed(2).padStart(8),
    );
  }
  console.log(lines.join('\n'));
  const last = results.at(-1);
  if (last) {
    const small = results[0];
    console.log(
      `bench-summary duplicates ${JSON.stringify({
        leads: last.size,
        groups: last.groups,
        oursMs: Math.round(last.oursMs),
        sqlite3Ms: Math.round(last.sqliteMs),
        ratioToSqlite3: Number((last.oursMs / last.sqliteMs).toFixed(2)),
        smallLeads: small.size,
        smallOursMs: Math.round(small.oursMs),
        scaleRatio: Number((last.oursMs / small.oursMs / (last.size / small.size)).toFixed(2)),
      })}`,
    );
  }
});
