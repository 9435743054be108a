// CSV import and export speed and memory, end to end through the real shell (`quorvel-host`:
// bridge, JSON lines, files and SQL plugins), beside the sqlite3 command-line shell doing the
// same work on the same file and schema in the same run. Both sides are warm: our host is
// started and has answered before the clock starts; sqlite3's time is taken with its own
// clock inside the running shell (a `julianday('now')` stamp before and after the work), so
// neither process start nor database open is counted on either side.
//   import   ours: the import dialog's steps (useLeadImport): the file read in pieces, parsed
//                  and planned while it is read (validation, duplicates in the file and among
//                  stored leads, GDPR hold), then written in batches with the import record
//                  (leads, history entries, import log rows) that undo needs
//            sqlite3: ".import" into a staging table, then one INSERT ... SELECT into leads
//                     (with random ids, and again with time-ordered ids)
//   undo     ours: undoImport of that import, beside the import's own writes
//   cancel   ours: from cancel() to the import's end, with the written batches recorded
//   update   ours: the file imported again after a change, every row updating a stored lead
//            sqlite3: ".import" into a staging table, then one UPDATE ... FROM it (by e-mail)
//   export   ours: exportLeadsToFile (pages of leads streamed into the file)
//            sqlite3: ".mode csv" of the same columns (checked by name) into a file
//   preview  ours: a 60 MB file chosen until its first 100 rows are planned, and until the
//                  totals are complete; sqlite3: ".import" of the same file
//   wide     ours: a 500-column file read and planned; sqlite3: ".import" of it
// The page's responsiveness is the longest the event loop was held during a case (a timer
// every 5 ms notes how late it runs): a keystroke waits at most that long. Memory is the
// resident high-water mark (VmHWM) of this process (the page) and of quorvel-host, and for the
// preview the heap grown by the end (garbage included) and kept after a full collection, each
// with the typed arrays' buffers (held outside the heap).
//
// Run (needs build/shell/quorvel-host and sqlite3):
//   npx vitest run -c bench/import/vitest.config.ts
// Knobs: QUORVEL_BENCH_SIZES (default 10000,100000), QUORVEL_BENCH_PREVIEW_MB (default 60).
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import v8 from 'node:v8';
import vm from 'node:vm';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseFile } from '@/files/fileCommands';
import { undoImport } from '@/import/importLog';
import { emailKeySql } from '@/import/importMatch';
import { useLeadImport } from '@/import/useLeadImport';
import { EXPORT_COLUMNS, exportLeadsToFile } from '@/export/leadExport';
import { TRANSFER_COLUMNS, leadColumn } from '@/leads/leadColumns';
import { startQuorvelHost, type QuorvelHost } from '@/testing/quorvelHost';

// A full collection before reading the heap, so that it counts what is kept, not garbage.
v8.setFlagsFromString('--expose-gc');
const collect = vm.runInNewContext('gc') as () => void;

const SIZES = (process.env.QUORVEL_BENCH_SIZES ?? '10000,100000').split(',').map(Number);
const PREVIEW_MB = Number(process.env.QUORVEL_BENCH_PREVIEW_MB ?? '60');
const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-import-bench-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;

interface Row {
  label: string;
  ours: number;
  base: number;
  baseLabel: string;
  note?: string;
}
const table: Row[] = [];
const summary: Record<string, number> = {};

// The database column of each exported column, by name: the baseline selects these.
const EXPORT_SOURCE = TRANSFER_COLUMNS.map(({ name, field }) => ({
  name,
  column: leadColumn(field),
}));

function resetPeak(pid: number): void {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

function peakMb(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? Number.NaN) / 1024;
}

/** Bytes of the page's heap and of its typed arrays' buffers (which lie outside the heap). */
function heapBytes(): number {
  const { heapUsed, arrayBuffers } = process.memoryUsage();
  return heapUsed + arrayBuffers;
}

function hostPid(host: QuorvelHost): number {
  return (host as unknown as { child: { pid: number } }).child.pid;
}

const STAMP = "SELECT (julianday('now') - 2440587.5) * 86400000.0;";

/** Runs `work` in sqlite3 between two stamps of its own clock; milliseconds between them. */
function sqliteMs(dbFile: string, work: string): number {
  const script = `.headers off\n.mode list\n${STAMP}\n${work}\n.output stdout\n.headers off\n.mode list\n${STAMP}\n`;
  const run = spawnSync('sqlite3', [dbFile], { input: script, maxBuffer: 1 << 26 });
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr.toString()}`);
  const stamps = run.stdout
    .toString()
    .trim()
    .split('\n')
    .map(Number)
    .filter((n) => Number.isFinite(n) && n > 1e12);
  if (stamps.length !== 2) throw new Error(`sqlite3 stamps: ${run.stdout.toString()}`);
  return stamps[1] - stamps[0];
}

/** The longest the event loop was held while `work` ran. */
async function withLag<T>(work: () => Promise<T>): Promise<{ value: T; lagMs: number }> {
  let lagMs = 0;
  let due = performance.now() + 5;
  const timer = setInterval(() => {
    const now = performance.now();
    lagMs = Math.max(lagMs, now - due);
    due = now + 5;
  }, 5);
  try {
    return { value: await work(), lagMs };
  } finally {
    clearInterval(timer);
  }
}

function makeCsv(n: number, seed = 1): string {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const lines = ['First name;Last name;E-mail;Phone;Consent;Company'];
  for (let i = 0; i < n; i += 1) {
    const consent = random() < 0.33 ? '' : '2025-01-02';
    lines.push(
      `Person${i};Lee${Math.floor(random() * 97)};person${i}@example.com;+47 ${String(10_000_000 + i)};${consent};`,
    );
  }
  return `${lines.join('\r\n')}\r\n`;
}

const STAGING =
  'CREATE TEMP TABLE staging (first TEXT, last TEXT, email TEXT, phone TEXT, consent TEXT, company TEXT);';

// Random ids (as a plain script would make them) scatter every insert over the key index;
// time-ordered ids, as our import makes them, add to its end: both are measured.
const RANDOM_ID = 'lower(hex(randomblob(16)))';
const ORDERED_ID = "printf('%016x', 1700000000000 + staging.rowid) || lower(hex(randomblob(8)))";

const BASELINE_IMPORT = (file: string, id = RANDOM_ID) => `${STAGING}
.mode csv
.separator ;
.import --skip 1 ${file} staging
BEGIN;
INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, lead_profile,
                   gdpr_consent_at, created_at, updated_at)
SELECT ${id}, first, last, email, phone,
       CASE WHEN consent = '' THEN 'blocked' ELSE 'open' END, 'private', 'b2c',
       NULLIF(consent, ''), strftime('%Y-%m-%dT%H:%M:%fZ'), strftime('%Y-%m-%dT%H:%M:%fZ')
FROM staging;
COMMIT;`;

function semicolonImport(file: string, table: string, create: string): string {
  return `${create}\n.mode csv\n.separator ;\n.import --skip 1 ${file} ${table}`;
}

async function waitFor(check: () => boolean, limitMs = 600_000): Promise<void> {
  const until = performance.now() + limitMs;
  while (!check()) {
    if (performance.now() > until) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

const choose = () => ({ title: 'bench', filterName: 'CSV' });

for (const size of SIZES) {
  describe(`${size} rows`, () => {
    let host: QuorvelHost;
    let emptyDb: string;
    let importId = '';
    let writeMs = 0;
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
      const baselineDb = path.join(scratch, `baseline-${size}.db`);
      copyFileSync(emptyDb, baselineDb);
      const baseline = sqliteMs(baselineDb, BASELINE_IMPORT(csvFile));
      expect(
        execFileSync('sqlite3', [baselineDb, 'SELECT count(*) FROM leads']).toString().trim(),
      ).toBe(String(size));
      const orderedDb = path.join(scratch, `baseline-ordered-${size}.db`);
      copyFileSync(emptyDb, orderedDb);
      const ordered = sqliteMs(orderedDb, BASELINE_IMPORT(csvFile, ORDERED_ID));

      const pid = hostPid(host);
      resetPeak(process.pid);
      resetPeak(pid);
      writeFileSync(answerFile, csvFile);
      const steps = useLeadImport(choose);
      const started = performance.now();
      let planned = 0;
      let clicked = 0;
      const { lagMs } = await withLag(async () => {
        await steps.pickFile();
        await waitFor(() => steps.planning.value === null && steps.reading.value === null);
        planned = performance.now();
        clicked = performance.now();
        await steps.start(`leads-${size}.csv`);
      });
      const done = performance.now();
      writeMs = done - clicked;
      expect(steps.result.value).toMatchObject({ state: 'done', created: size });
      importId = steps.result.value!.importId;
      table.push({
        label: `import ${size}`,
        ours: done - started,
        base: baseline,
        baseLabel: 'sqlite3 .import',
        note: `plan ${(planned - started).toFixed(0)} ms, write ${writeMs.toFixed(0)} ms, page ${peakMb(process.pid).toFixed(0)} MB, host ${peakMb(pid).toFixed(0)} MB, lag ${lagMs.toFixed(0)} ms`,
      });
      table.push({
        label: `import ${size}`,
        ours: done - started,
        base: ordered,
        baseLabel: 'sqlite3 .import, time-ordered ids',
      });
      summary[`import${size}Ratio`] = (done - started) / baseline;
      summary[`import${size}OrderedRatio`] = (done - started) / ordered;
      summary[`import${size}LagMs`] = lagMs;
    });

    it('export', async () => {
      const baselineFile = path.join(scratch, `baseline-export-${size}.csv`);
      expect(EXPORT_SOURCE.map(({ name }) => name)).toEqual([...EXPORT_COLUMNS]);
      const columns = EXPORT_SOURCE.map(({ column }) => column);
      const baseline = sqliteMs(
        host.dbFile,
        `.headers on\n.mode csv\n.output ${baselineFile}\nSELECT ${columns.join(', ')} FROM leads;`,
      );
      const baselineHeader = readFileSync(baselineFile, 'utf8').split(/\r?\n/)[0];
      expect(baselineHeader.split(',')).toEqual(columns);

      const pid = hostPid(host);
      const target = path.join(scratch, `export-${size}.csv`);
      resetPeak(process.pid);
      resetPeak(pid);
      writeFileSync(answerFile, target);
      const started = performance.now();
      const { value, lagMs } = await withLag(async () => {
        const chosen = await chooseFile('export_csv', { title: 'bench' });
        return exportLeadsToFile(
          chosen!.token,
          {},
          {
            headerStyle: 'fields',
            delimiter: ',',
            label: (column) => column,
          },
        );
      });
      const ms = performance.now() - started;
      expect(value.count).toBe(size);
      const header = readFileSync(target, 'utf8').slice(1, 400).split('\r\n')[0].split(',');
      expect(header).toEqual([...EXPORT_COLUMNS]);
      table.push({
        label: `export ${size}`,
        ours: ms,
        base: baseline,
        baseLabel: 'sqlite3 .mode csv',
        note: `page ${peakMb(process.pid).toFixed(0)} MB, host ${peakMb(pid).toFixed(0)} MB, lag ${lagMs.toFixed(0)} ms, ${(statSync(target).size / 1e6).toFixed(1)} MB file`,
      });
      summary[`export${size}Ratio`] = ms / baseline;
    });

    it('undo', async () => {
      const started = performance.now();
      await undoImport(importId);
      const ms = performance.now() - started;
      expect(await host.select('SELECT count(*) AS n FROM leads')).toEqual([{ n: 0 }]);
      table.push({
        label: `undo ${size}`,
        ours: ms,
        base: writeMs,
        baseLabel: "the import's writes",
      });
      summary[`undo${size}Ratio`] = ms / writeMs;
    });

    it('cancel', async () => {
      writeFileSync(answerFile, csvFile);
      const steps = useLeadImport(choose);
      await steps.pickFile();
      await waitFor(() => steps.planning.value === null && steps.reading.value === null);
      const running = steps.start('cancel.csv');
      await waitFor(() => steps.progress.value.written > 0);
      const asked = performance.now();
      steps.cancel();
      await running;
      const ms = performance.now() - asked;
      const result = steps.result.value!;
      expect(result.state).toBe('cancelled');
      expect(
        await host.select('SELECT count(*) AS n FROM lead_import_rows WHERE import_id = $1', [
          result.importId,
        ]),
      ).toEqual([{ n: result.created }]);
      table.push({
        label: `cancel ${size}`,
        ours: ms,
        base: 200,
        baseLabel: 'the 200 ms aim',
        note: `${result.created} rows kept`,
      });
      summary[`cancel${size}Ms`] = ms;
      await undoImport(result.importId);
    });

    it('update', async () => {
      // The file imported again, then a changed copy of it with "update" for duplicates.
      writeFileSync(answerFile, csvFile);
      const seeding = useLeadImport(choose);
      await seeding.pickFile();
      await waitFor(() => seeding.planning.value === null && seeding.reading.value === null);
      await seeding.start(`leads-${size}.csv`);
      expect(seeding.result.value).toMatchObject({ state: 'done', created: size });

      const changed = path.join(scratch, `changed-${size}.csv`);
      writeFileSync(changed, makeCsv(size).replace(/;Lee(\d+);/g, ';Lea$1;'));
      const baselineDb = path.join(scratch, `update-baseline-${size}.db`);
      copyFileSync(host.dbFile, baselineDb);
      const baseline = sqliteMs(
        baselineDb,
        `${STAGING}
.mode csv
.separator ;
.import --skip 1 ${changed} staging
BEGIN;
UPDATE leads SET first_name = staging.first, last_name = staging.last, phone = staging.phone,
       updated_at = strftime('%Y-%m-%dT%H:%M:%fZ')
FROM staging WHERE ${emailKeySql('leads.email')} = lower(trim(staging.email));
COMMIT;`,
      );
      expect(
        execFileSync('sqlite3', [
          baselineDb,
          "SELECT count(*) FROM leads WHERE last_name LIKE 'Lea%'",
        ])
          .toString()
          .trim(),
      ).toBe(String(size));

      writeFileSync(answerFile, changed);
      const steps = useLeadImport(choose);
      steps.duplicates.value = 'update';
      const started = performance.now();
      const { lagMs } = await withLag(async () => {
        await steps.pickFile();
        await waitFor(() => steps.planning.value === null && steps.reading.value === null);
        await steps.start(`changed-${size}.csv`);
      });
      const ms = performance.now() - started;
      expect(steps.result.value).toMatchObject({ state: 'done', created: 0, updated: size });
      table.push({
        label: `update ${size}`,
        ours: ms,
        base: baseline,
        baseLabel: 'sqlite3 .import, UPDATE ... FROM',
        note: `every row an update of a stored lead, lag ${lagMs.toFixed(0)} ms`,
      });
      summary[`update${size}Ratio`] = ms / baseline;
    });
  });
}

describe('large and wide files', () => {
  let host: QuorvelHost;
  beforeAll(async () => {
    host = await startQuorvelHost();
    await host.select('SELECT 1');
  });
  afterAll(async () => {
    await host.stop();
  });

  it(`preview of a ${PREVIEW_MB} MB file`, async () => {
    const file = path.join(scratch, 'large.csv');
    const rows = Math.round((PREVIEW_MB * 1e6) / 66); // about 66 bytes a row
    writeFileSync(file, makeCsv(rows, 7));
    const bytes = statSync(file).size;
    const baselineDb = path.join(scratch, 'large-baseline.db');
    const baseline = sqliteMs(
      baselineDb,
      semicolonImport(
        file,
        'staging',
        'CREATE TABLE staging (first TEXT, last TEXT, email TEXT, phone TEXT, consent TEXT, company TEXT);',
      ),
    );
    resetPeak(process.pid);
    resetPeak(hostPid(host));
    collect();
    const heapBefore = heapBytes();
    writeFileSync(answerFile, file);
    const steps = useLeadImport(choose);
    const started = performance.now();
    let firstRows = 0;
    const { lagMs } = await withLag(async () => {
      const reading = steps.pickFile();
      await waitFor(() => steps.planned.value.length >= 100);
      firstRows = performance.now() - started;
      await reading;
      await waitFor(() => steps.planning.value === null);
    });
    const all = performance.now() - started;
    expect(steps.summary.value.create).toBe(rows);
    const heapMb = (heapBytes() - heapBefore) / 1e6;
    collect();
    const keptMb = (heapBytes() - heapBefore) / 1e6;
    table.push({
      label: `preview ${PREVIEW_MB} MB`,
      ours: all,
      base: baseline,
      baseLabel: 'sqlite3 .import',
      note: `first 100 rows ${firstRows.toFixed(0)} ms, page ${peakMb(process.pid).toFixed(0)} MB (heap +${heapMb.toFixed(0)} MB, kept +${keptMb.toFixed(0)} MB), host ${peakMb(hostPid(host)).toFixed(0)} MB for ${(bytes / 1e6).toFixed(0)} MB, lag ${lagMs.toFixed(0)} ms`,
    });
    summary.previewFirstRowsMs = firstRows;
    summary.previewTotalsRatio = all / baseline;
    summary.previewHeapPerFileByte = (heapMb * 1e6) / bytes;
    summary.previewKeptPerFileByte = (keptMb * 1e6) / bytes;
    summary.previewLagMs = lagMs;
    steps.back();
  });

  it('a file of 500 columns', async () => {
    const file = path.join(scratch, 'wide.csv');
    const header = ['First name', 'Last name', 'E-mail'];
    for (let i = header.length; i < 500; i += 1) header.push(`Extra ${i}`);
    const lines = [header.join(';')];
    for (let r = 0; r < 2000; r += 1) {
      const cells = [`Wide${r}`, 'Lee', `wide${r}@example.com`];
      for (let i = cells.length; i < 500; i += 1) cells.push(String(r * i));
      lines.push(cells.join(';'));
    }
    writeFileSync(file, `${lines.join('\n')}\n`);
    const columns = header.map((_, i) => `c${i} TEXT`).join(', ');
    const baseline = sqliteMs(
      path.join(scratch, 'wide-baseline.db'),
      semicolonImport(file, 'wide', `CREATE TABLE wide (${columns});`),
    );
    writeFileSync(answerFile, file);
    const steps = useLeadImport(choose);
    const started = performance.now();
    const { lagMs } = await withLag(async () => {
      await steps.pickFile();
      await waitFor(() => steps.planning.value === null);
    });
    const ms = performance.now() - started;
    expect(steps.summary.value.create).toBe(2000);
    table.push({
      label: 'wide 500 columns',
      ours: ms,
      base: baseline,
      baseLabel: 'sqlite3 .import',
      note: `read and planned, lag ${lagMs.toFixed(0)} ms`,
    });
    summary.wideRatio = ms / baseline;
    steps.back();
  });
});

afterAll(() => {
  const lines = [
    '',
    'CSV import and export: milliseconds, ours beside the baseline of the same run',
  ];
  lines.push(
    `${'case'.padEnd(18)}${'ours ms'.padStart(10)}${'base ms'.padStart(10)}${'ratio'.padStart(8)}  baseline; notes`,
  );
  for (const row of table) {
    lines.push(
      `${row.label.padEnd(18)}${row.ours.toFixed(0).padStart(10)}${row.base.toFixed(0).padStart(10)}${(row.ours / row.base).toFixed(2).padStart(8)}  ${row.baseLabel}${row.note ? `; ${row.note}` : ''}`,
    );
  }
  console.log(lines.join('\n'));
  const rounded = Object.fromEntries(
    Object.entries(summary).map(([key, value]) => [key, Math.round(value * 100) / 100]),
  );
  console.log(`bench-summary import ${JSON.stringify(rounded)}`);
  rmSync(scratch, { recursive: true, force: true });
});
