// The pipeline board in the real app with 1 000 and 100 000 leads:
//   open     from the click on "Pipeline" in the sidebar to every column drawn (counts, sums and
//            first cards painted)
//   drop     from the release of a dragged card to the card drawn in its new column, saved, with
//            the counts read again
//   memory   proportional set size of the web process after the runs
//   sqlite3  the board's statements (every count and sum, and the first page of each column) in
//            the sqlite3 program on the same database, in the same run
// Each figure is printed beside the same figure at 1 000 leads; the sizes alternate round by
// round (two apps side by side). Ends with one `bench-summary pipeline {json}` line. Asserts
// nothing about speed.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/pipeline/vitest.config.ts
import path from 'node:path';
import { it } from 'vitest';
import {
  BOARD_STATUSES,
  columnPageQuery,
  columnSummaryQuery,
  PAGE_SIZE,
  type PipelineFilter,
} from '@/pipeline/pipelineQueries';
import { launchDesktop, type DesktopApp } from '../../tests/e2e/support/desktop';
import { median, runCli } from '../dashboard/sqlite';
import { webProcessPssKb } from '../startup/launch';

// PIPELINE_BENCH_SIZES=1000,20000 and PIPELINE_BENCH_ROUNDS=3 make a quick run.
const SIZES = (process.env.PIPELINE_BENCH_SIZES ?? '1000,100000').split(',').map(Number);
const ROUNDS = Number(process.env.PIPELINE_BENCH_ROUNDS ?? 7);
const DB = 'sqlite:tradewisp.db';
const FILTER: PipelineFilter = {
  search: '',
  visibility: 'all',
  quickFilter: 'all',
  followupListHideDueOlderThanDays: 7,
};
const progress = (text: string) => process.stderr.write(`${new Date().toISOString()} ${text}\n`);

// Statuses in turn, a third businesses (every other names the consumer after it as contact),
// expected values in two currencies, all with consent.
const seed = (count: number) => `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
INSERT INTO leads (id, first_name, last_name, email, status, visibility, created_at, updated_at,
  lead_profile, company_id, company_display_name, primary_contact_id, expected_value_amount_minor,
  expected_value_currency, next_followup_due_at, gdpr_consent_at)
SELECT printf('00000000-0000-4000-8000-%012d', i), 'First' || i, 'Last' || (i % 97),
  'lead' || i || '@example.com',
  CASE i % 6 WHEN 0 THEN 'open' WHEN 1 THEN 'qualified' WHEN 2 THEN 'won' WHEN 3 THEN 'lost'
    WHEN 4 THEN 'archived' ELSE 'open' END,
  'private', '2026-01-01T10:00:00.000Z',
  strftime('%Y-%m-%dT%H:%M:%fZ', 1767261600 + i * 7, 'unixepoch'),
  CASE WHEN i % 3 = 0 THEN 'b2b' ELSE 'b2c' END,
  CASE WHEN i % 3 = 0 THEN printf('10000000-0000-4000-8000-%012d', i % 500) END,
  CASE WHEN i % 3 = 0 THEN 'Company ' || (i % 500) END,
  CASE WHEN i % 6 = 3 THEN printf('00000000-0000-4000-8000-%012d', i + 1) END,
  CASE WHEN i % 4 = 0 THEN NULL ELSE (i % 1000) * 100 END,
  CASE WHEN i % 2 = 0 THEN 'EUR' ELSE 'NOK' END,
  CASE WHEN i % 2 = 0 THEN printf('2026-%02d-%02dT12:00:00.000Z', 1 + i % 12, 1 + i % 28) END,
  '2026-01-01T10:00:00.000Z'
FROM n`;

/** Proportional set size (kB) of the app's web process. */
const webProcessPss = (app: DesktopApp) =>
  webProcessPssKb((app as unknown as { driver: { pid: number } }).driver.pid);

/** A statement with its parameters written in, for the sqlite3 program. */
function inline(query: { sql: string; values: unknown[] }): string {
  let sql = query.sql;
  for (let k = query.values.length; k >= 1; k -= 1) {
    const value = query.values[k - 1];
    const literal =
      typeof value === 'number' ? String(value) : `'${String(value).replaceAll("'", "''")}'`;
    sql = sql.replaceAll(`$${k}`, literal);
  }
  return sql;
}

const boardStatements = () => [
  inline(columnSummaryQuery(FILTER)),
  ...BOARD_STATUSES.map((status) => inline(columnPageQuery(status, FILTER, null, PAGE_SIZE))),
];

const DRAWN = `(() => {
  const columns = [...document.querySelectorAll('[data-pipeline-column]')];
  return columns.length === 4 && !document.querySelector('.pipeline-column__loading') &&
    columns.every((c) => c.querySelector('[data-testid=pipeline-card]') &&
      c.querySelector('[data-testid=pipeline-column-count]').textContent.trim() !== '0');
})()`;

/** From the dashboard, opens the board; milliseconds to every column drawn. */
async function openBoard(app: DesktopApp): Promise<number> {
  await app.session.click(await app.session.waitFor('[data-nav-id=dashboard]'));
  await app.session.until("return location.pathname === '/'");
  return app.session.executeAsync<number>(
    `const done = arguments[0];
     const start = performance.now();
     document.querySelector('[data-nav-id=pipeline]').click();
     const check = () => {
       if (location.pathname === '/pipeline' && ${DRAWN}) {
         requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
       } else requestAnimationFrame(check);
     };
     requestAnimationFrame(check);`,
  );
}

/** Drags the first card of `from` onto `to` with pointer events; ms from the release to drawn. */
async function drop(app: DesktopApp, from: string, to: string): Promise<number> {
  return app.session.executeAsync<number>(
    `const [from, to, done] = arguments;
     const card = document.querySelector('[data-pipeline-column="' + from + '"] [data-testid=pipeline-card]');
     const id = card.dataset.leadId;
     const count = (s) => document.querySelector('[data-pipeline-column="' + s + '"] [data-testid=pipeline-column-count]').textContent.trim();
     const before = count(to);
     const a = card.getBoundingClientRect();
     const b = document.querySelector('[data-pipeline-column="' + to + '"] .pipeline-column__cards').getBoundingClientRect();
     const at = (x, y) => ({ bubbles: true, button: 0, buttons: 1, clientX: x, clientY: y, pointerId: 1, isPrimary: true });
     card.dispatchEvent(new PointerEvent('pointerdown', at(a.x + 10, a.y + 10)));
     window.dispatchEvent(new PointerEvent('pointermove', at(a.x + 30, a.y + 20)));
     window.dispatchEvent(new PointerEvent('pointermove', at(b.x + 20, b.y + 20)));
     const start = performance.now();
     window.dispatchEvent(new PointerEvent('pointerup', at(b.x + 20, b.y + 20)));
     const check = () => {
       const moved = document.querySelector('[data-pipeline-column="' + to + '"] [data-lead-id="' + id + '"]');
       if (moved && !moved.getAttribute('aria-busy') && count(to) !== before) {
         requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
       } else requestAnimationFrame(check);
     };
     requestAnimationFrame(check);`,
    [from, to],
  );
}

it('pipeline board against its statements in sqlite3', async () => {
  const apps = new Map<number, DesktopApp>();
  const open = new Map<number, number[]>();
  const drops = new Map<number, number[]>();
  const cli = new Map<number, number[]>();
  const memory = new Map<number, number>();
  try {
    for (const size of SIZES) {
      const app = await launchDesktop();
      apps.set(size, app);
      await app.session.setTimeouts({ script: 600_000 });
      const seeded = await app.invoke('plugin:sql|execute', {
        db: DB,
        query: seed(size),
        values: [],
      });
      if (!seeded.ok) throw new Error(String(seeded.error));
      await app.session.waitFor('[data-nav-id=pipeline]');
      for (const map of [open, drops, cli]) map.set(size, []);
      progress(`${size} leads seeded`);
    }
    // Round by round, every size in turn, so load on the machine falls on all alike.
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const size of SIZES) {
        const app = apps.get(size)!;
        open.get(size)!.push(await openBoard(app));
        const [from, to] = round % 2 === 0 ? ['open', 'qualified'] : ['qualified', 'open'];
        drops.get(size)!.push(await drop(app, from, to));
        const dbFile = path.join(app.profile.appDataDir, 'tradewisp.db');
        cli
          .get(size)!
          .push(runCli(dbFile, boardStatements()).statements.reduce((a, b) => a + b, 0));
        progress(
          `${size} round ${round + 1}: open ${open.get(size)!.at(-1)!.toFixed(1)} ms, drop ${drops.get(size)!.at(-1)!.toFixed(1)} ms, sqlite3 ${cli.get(size)!.at(-1)!.toFixed(1)} ms`,
        );
      }
    }
    for (const size of SIZES) memory.set(size, await webProcessPss(apps.get(size)!));
  } finally {
    for (const app of apps.values()) await app.close();
  }

  const small = SIZES[0];
  const lines = [
    '',
    `${'leads'.padEnd(10)}${'open ms'.padStart(12)}${'drop ms'.padStart(12)}${'sqlite3 ms'.padStart(12)}${'PSS MB'.padStart(10)}`,
  ];
  const summary: Record<string, number> = {};
  for (const size of SIZES) {
    const o = median(open.get(size)!);
    const d = median(drops.get(size)!);
    const q = median(cli.get(size)!);
    const mb = memory.get(size)! / 1024;
    lines.push(
      `${String(size).padEnd(10)}${o.toFixed(1).padStart(12)}${d.toFixed(1).padStart(12)}${q.toFixed(1).padStart(12)}${mb.toFixed(0).padStart(10)}`,
    );
    summary[`open_ms_${size}`] = Number(o.toFixed(1));
    summary[`drop_ms_${size}`] = Number(d.toFixed(1));
    summary[`sqlite3_ms_${size}`] = Number(q.toFixed(1));
    summary[`pss_mb_${size}`] = Number(mb.toFixed(0));
    if (size !== small) {
      summary[`open_ratio_${size}_to_${small}`] = Number((o / median(open.get(small)!)).toFixed(2));
      summary[`drop_ratio_${size}_to_${small}`] = Number(
        (d / median(drops.get(small)!)).toFixed(2),
      );
      summary[`pss_delta_mb_${size}_to_${small}`] = Number(
        ((memory.get(size)! - memory.get(small)!) / 1024).toFixed(0),
      );
      summary[`sqlite3_ratio_${size}_to_${small}`] = Number(
        (q / median(cli.get(small)!)).toFixed(2),
      );
    }
  }
  lines.push(`bench-summary pipeline ${JSON.stringify(summary)}`);
  console.log(lines.join('\n'));
});
