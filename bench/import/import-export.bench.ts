// CSV import and export speed and peak memory, end to end through the real shell
// (`quorvel-host`: bridge, JSON lines, SQL plugin), beside the sqlite3 command-line shell
// doing the same work on the same schema in the same run:
//   import   ours: read the text, guess the mapping, plan every row (validation, duplicates,
//                  GDPR hold), write in batches of 500 rows per transaction with the import
//                  record (leads, history entries, import log rows)
//            sqlite3: ".import --csv" into a staging table, then one INSERT ... SELECT
//                  into leads (no validation, no history, no log)
//   export   ours: listLocalLeads of all leads, build the CSV, write it through the shell
//            sqlite3: ".mode csv" of the same columns into a file
// Peak memory is the resident high-water mark (VmHWM) of each process during the case:
// for ours the page's process (here Node) and quorvel-host, reset before each case.
//
// Run (needs build/shell/quorvel-host, sqlite3 and /usr/bin/time):
//   npx vitest run -c bench/import/vitest.config.ts
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseFile, readChosenText, writeChosenText } from '@/backup/fileCommands';
import { readCsv } from '@/leads/import/csvReader';
import { guessMapping } from '@/leads/import/importFields';
import {
  ImportPlanner,
  LeadMatchIndex,
  defaultImportOptions,
  planImport,
} from '@/leads/import/importPlan';
import { runImport } from '@/leads/import/importRunner';
import { EXPORT_COLUMNS, buildLeadsCsv } from '@/leads/export/leadExport';
import { listLocalLeads } from '@/leads/leadRepository';
import { startQuorvelHost, type QuorvelHost } from '@/testing/quorvelHost';

const SIZES = (process.env.QUORVEL_BENCH_SIZES ?? '10000,100000').split(',').map(Number);
const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-import-bench-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;

interface Figures {
  ms: number;
  pageMb?: number;
  hostMb?: number;
  cliMb?: number;
}
const results: [string, Figures, Figures][] = [];

function resetPeak(pid: number): void {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

function peakMb(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? Number.NaN);
  return kb / 1024;
}

function hostPid(host: QuorvelHost): number {
  return (host as unknown as { child: { pid: number } }).child.pid;
}

/** Runs a sqlite3 script under /usr/bin/time; wall milliseconds and peak resident MB. */
function sqliteTimed(dbFile: string, script: string): Figures {
  const started = performance.now();
  const run = spawnSync('/usr/bin/time', ['-f', '%M', 'sqlite3', dbFile], {
    input: script,
    maxBuffer: 1 << 30,
  });
  const ms = performance.now() - started;
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr.toString()}`);
  const kb = Number(run.stderr.toString().trim().split('\n').pop());
  return { ms, cliMb: kb / 1024 };
}

function makeCsv(n: number): string {
  const lines = ['First name;Last name;E-mail;Phone;Consent;Company'];
  for (let i = 0; i < n; i += 1) {
    const consent = i % 3 === 0 ? '' : '2025-01-02';
    lines.push(
      `Person${i};Lee${i % 97};person${i}@example.com;+47 ${String(10_000_000 + i)};${consent};`,
    );
  }
  return `\uFEFF${lines.join('\r\n')}\r\n`;
}

const BASELINE_IMPORT = `
CREATE TEMP TABLE staging (first TEXT, last TEXT, email TEXT, phone TEXT, consent TEXT, company TEXT);
.mode csv
.separator ;
.import --skip 1 {file} staging
BEGIN;
INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, lead_profile,
                   gdpr_consent_at, created_at, updated_at)
SELECT lower(hex(randomblob(16))), first, last, email, phone,
       CASE WHEN consent = '' THEN 'blocked' ELSE 'open' END, 'private', 'b2c',
       NULLIF(consent, ''), strftime('%Y-%m-%dT%H:%M:%fZ'), strftime('%Y-%m-%dT%H:%M:%fZ')
FROM staging;
COMMIT;
`;

for (const size of SIZES) {
  describe(`${size} rows`, () => {
    let host: QuorvelHost;
    let emptyDb: string;
    const csvFile = path.join(scratch, `leads-${size}.csv`);

    beforeAll(async () => {
      writeFileSync(csvFile, makeCsv(size));
      host = await startQuorvelHost();
      await host.select('SELECT 1');
      emptyDb = path.join(scratch, `empty-${size}.db`);
      copyFileSync(host.dbFile, emptyDb);
    });

    afterAll(async () => {
      await host.stop();
    });

    it('import', async () => {
      // Baseline on a copy of the same empty, migrated database.
      const baselineDb = path.join(scratch, `baseline-${size}.db`);
      copyFileSync(emptyDb, baselineDb);
      // sqlite3 reads the file without its byte-order mark (its .import keeps it in the first cell).
      const plainCsv = path.join(scratch, `plain-${size}.csv`);
      writeFileSync(plainCsv, readFileSync(csvFile, 'utf8').slice(1));
      const baseline = sqliteTimed(baselineDb, BASELINE_IMPORT.replace('{file}', plainCsv));
      expect(
        execFileSync('sqlite3', [baselineDb, 'SELECT count(*) FROM leads']).toString().trim(),
      ).toBe(String(size));

      const pid = hostPid(host);
      globalThis.gc?.();
      resetPeak(process.pid);
      resetPeak(pid);
      const started = performance.now();
      writeFileSync(answerFile, csvFile);
      const chosen = await chooseFile('import_csv', { title: 'bench' });
      const content = await readChosenText(chosen!.token);
      const table = readCsv(content.text);
      const planner = new ImportPlanner(
        guessMapping(table.headers),
        defaultImportOptions,
        new LeadMatchIndex(await listLocalLeads({})),
      );
      const planned = await planImport(table.rows, planner);
      const result = await runImport(planned, { fileName: `leads-${size}.csv` });
      const ms = performance.now() - started;
      expect(result).toMatchObject({ state: 'done', created: size });
      results.push([
        `import ${size}`,
        { ms, pageMb: peakMb(process.pid), hostMb: peakMb(pid) },
        baseline,
      ]);
    });

    it('export', async () => {
      const baselineFile = path.join(scratch, `baseline-export-${size}.csv`);
      const columns =
        'id, first_name, last_name, email, phone, status, visibility, lead_profile, ' +
        'company_display_name, lead_source, disqualification_reason, expected_value_amount_minor, ' +
        'expected_value_currency, expected_close_date, next_followup_due_at, gdpr_consent_at, ' +
        'created_at, updated_at';
      const baseline = sqliteTimed(
        host.dbFile,
        `.headers on\n.mode csv\n.output ${baselineFile}\nSELECT ${columns} FROM leads;\n.output stdout\n`,
      );

      const pid = hostPid(host);
      const target = path.join(scratch, `export-${size}.csv`);
      globalThis.gc?.();
      resetPeak(process.pid);
      resetPeak(pid);
      const started = performance.now();
      writeFileSync(answerFile, target);
      const chosen = await chooseFile('export_csv', { title: 'bench' });
      const leads = await listLocalLeads({});
      const csv = buildLeadsCsv(leads, {
        headerStyle: 'fields',
        delimiter: ',',
        label: (column) => column,
      });
      await writeChosenText(chosen!.token, csv);
      const ms = performance.now() - started;
      expect(leads).toHaveLength(size);
      expect(statSync(target).size).toBeGreaterThan(0);
      expect(EXPORT_COLUMNS.length).toBe(18);
      results.push([
        `export ${size}`,
        { ms, pageMb: peakMb(process.pid), hostMb: peakMb(pid) },
        baseline,
      ]);
    });
  });
}

afterAll(() => {
  const lines = ['', 'CSV import and export: wall milliseconds and peak resident MB'];
  lines.push(
    'case'.padEnd(16) +
      'ours ms'.padStart(10) +
      'page MB'.padStart(9) +
      'host MB'.padStart(9) +
      'sqlite3 ms'.padStart(12) +
      'sqlite3 MB'.padStart(12) +
      'time ratio'.padStart(12),
  );
  for (const [label, ours, cli] of results) {
    lines.push(
      label.padEnd(16) +
        ours.ms.toFixed(0).padStart(10) +
        (ours.pageMb ?? 0).toFixed(0).padStart(9) +
        (ours.hostMb ?? 0).toFixed(0).padStart(9) +
        cli.ms.toFixed(0).padStart(12) +
        (cli.cliMb ?? 0).toFixed(0).padStart(12) +
        (ours.ms / cli.ms).toFixed(1).padStart(12),
    );
  }
  console.log(lines.join('\n'));
  rmSync(scratch, { recursive: true, force: true });
});
