// The leads page in the real app with 10 000 and 100 000 leads, beside `listLocalLeads` for the
// same filters measured in the same page in the same run:
//   open      from the click on "Leads" in the sidebar to the first rows painted
//   search    from the last keystroke of a search to its rows painted, minus the 320 ms wait
//   baseline  the list statement(s) for the same filter through the page's command bridge: one
//             statement ("1 query"), and what a refresh reads ("refresh reads": the filter and
//             every lead at once, or one statement for the default filter)
//   memory    proportional set size of the web process before the page opened and after the runs
// Prints medians and the ratio page / refresh reads. Asserts nothing about speed.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/leads-page/vitest.config.ts
import { readFileSync } from 'node:fs';
import { it } from 'vitest';
import {
  buildLeadListQuery,
  withFollowupBounds,
  type LeadListFilter,
} from '@/leads/leadRepository';
import { SEARCH_DEBOUNCE_MS } from '@/leads/localLeads';
import { launchDesktop, type DesktopApp } from '../../tests/e2e/support/desktop';

// LEADS_PAGE_BENCH_SIZES=10000 and LEADS_PAGE_BENCH_ROUNDS=3 make a quick run.
const SIZES = (process.env.LEADS_PAGE_BENCH_SIZES ?? '10000,100000').split(',').map(Number);
const ROUNDS = Number(process.env.LEADS_PAGE_BENCH_ROUNDS ?? 7);
const progress = (text: string) => process.stderr.write(`${new Date().toISOString()} ${text}\n`);
const DB = 'sqlite:tradewisp.db';
const DEFAULT_FILTER: LeadListFilter = {
  status: 'all',
  visibility: 'all',
  search: '',
  quickFilter: 'all',
  followupListHideDueOlderThanDays: 7,
};
// A search with a handful of rows, one with a tenth of the leads, and one that keeps them all.
const SEARCHES = ['first1235', 'lead7', 'example'];

// A third of the leads are businesses; every other business names the consumer after it as its
// contact; statuses and follow-ups vary.
const seed = (count: number) => `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, created_at,
  updated_at, lead_profile, company_id, company_display_name, primary_contact_id,
  next_followup_due_at, gdpr_consent_at)
SELECT printf('00000000-0000-4000-8000-%012d', i), 'First' || i, 'Last' || (i % 97),
  'lead' || i || '@example.com', CASE WHEN i % 4 = 0 THEN NULL ELSE '+47 4000' || i END,
  CASE i % 5 WHEN 0 THEN 'open' WHEN 1 THEN 'qualified' WHEN 2 THEN 'won' WHEN 3 THEN 'lost'
    ELSE 'archived' END,
  'private', '2026-01-01T10:00:00.000Z', printf('2026-02-01T10:%02d:00.000Z', i % 60),
  CASE WHEN i % 3 = 0 THEN 'b2b' ELSE 'b2c' END,
  CASE WHEN i % 3 = 0 THEN printf('10000000-0000-4000-8000-%012d', i % 500) END,
  CASE WHEN i % 3 = 0 AND i % 2 = 0 THEN 'Company ' || (i % 500) END,
  CASE WHEN i % 6 = 3 THEN printf('00000000-0000-4000-8000-%012d', i + 1) END,
  CASE WHEN i % 2 = 0 THEN printf('2026-%02d-%02dT12:00:00.000Z', 1 + i % 12, 1 + i % 28) END,
  '2026-01-01T10:00:00.000Z'
FROM n`;

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Proportional set size (kB) of the app's web process. */
function webProcessPss(app: DesktopApp): number {
  const driverPid = (app as unknown as { driver: { pid: number } }).driver.pid;
  const descendants = (pid: number): number[] => {
    let children: number[] = [];
    try {
      children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
        .trim()
        .split(/\s+/)
        .filter(Boolean)
        .map(Number);
    } catch {
      return [];
    }
    return children.flatMap((child) => [child, ...descendants(child)]);
  };
  for (const pid of descendants(driverPid)) {
    const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    if (name.startsWith('WebKitWebProces')) {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      return Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? NaN);
    }
  }
  return NaN;
}

const STORE =
  "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localLeads')";

/** Times the list statement(s) for `filter` through the bridge, in the page. */
async function baseline(
  app: DesktopApp,
  filter: LeadListFilter,
): Promise<{ one: number; both: number }> {
  const asked = buildLeadListQuery(withFollowupBounds(filter));
  const all = buildLeadListQuery(withFollowupBounds(DEFAULT_FILTER));
  const result = await app.session.executeAsync<{ one: number[]; both: number[] }>(
    `const [asked, all, rounds, db, done] = arguments;
     const bridge = window.__QUORVEL_BRIDGE__;
     const select = (q) => bridge.invoke('plugin:sql|select', { db, query: q.sql, values: q.values });
     (async () => {
       const one = [], both = [];
       for (let r = 0; r < rounds; r++) {
         let start = performance.now();
         await select(asked);
         one.push(performance.now() - start);
         // A refresh with the default filter reads once; otherwise the filter and every lead.
         start = performance.now();
         await (asked.sql === all.sql && JSON.stringify(asked.values) === JSON.stringify(all.values)
           ? select(asked)
           : Promise.all([select(asked), select(all)]));
         both.push(performance.now() - start);
       }
       done({ one, both });
     })();`,
    [asked, all, ROUNDS, DB],
  );
  return { one: median(result.one), both: median(result.both) };
}

/** Opens the page from the dashboard; milliseconds to the first rows painted. */
async function openPage(app: DesktopApp): Promise<number> {
  await app.session.click(await app.session.waitFor('[data-nav-id=dashboard]'));
  await app.session.until("return location.pathname === '/'");
  return app.session.executeAsync<number>(
    `const done = arguments[0];
     const start = performance.now();
     document.querySelector('[data-nav-id=leads]').click();
     const check = () => {
       const table = document.querySelector('[data-testid=leads-table]');
       const store = ${STORE};
       if (table && store && !store.loading && table.querySelector('.leads-table__row')) {
         requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
       } else requestAnimationFrame(check);
     };
     requestAnimationFrame(check);`,
  );
}

/** Types `term` as the search (keystroke by keystroke); ms from the last one to its rows painted. */
async function search(app: DesktopApp, term: string): Promise<{ ms: number; rows: number }> {
  return app.session.executeAsync<{ ms: number; rows: number }>(
    `const [term, done] = arguments;
     const store = ${STORE};
     const input = document.getElementById('leads-filter-search');
     let finished = 0;
     const stop = store.$onAction(({ name, after }) => {
       if (name === 'refresh') after(() => { finished = performance.now(); });
     });
     input.value = '';
     input.dispatchEvent(new Event('input', { bubbles: true }));
     setTimeout(() => {
       // Let the clearing refresh finish before typing.
       const waitIdle = () => {
         if (store.loading) { setTimeout(waitIdle, 5); return; }
         finished = 0;
         let last = 0;
         for (let i = 1; i <= term.length; i++) {
           input.value = term.slice(0, i);
           input.dispatchEvent(new Event('input', { bubbles: true }));
           last = performance.now();
         }
         const check = () => {
           if (finished > last && !store.loading) {
             requestAnimationFrame(() => requestAnimationFrame(() => {
               stop();
               done({ ms: performance.now() - last, rows: document.querySelector('[data-testid=leads-table]').dataset.rowCount });
             }));
           } else requestAnimationFrame(check);
         };
         requestAnimationFrame(check);
       };
       waitIdle();
     }, ${SEARCH_DEBOUNCE_MS + 50});`,
    [term],
  );
}

it('leads page against its list statements', async () => {
  const lines: string[] = [];
  const row = (...cells: string[]) => {
    const line = cells.map((cell, i) => (i === 0 ? cell.padEnd(28) : cell.padStart(12))).join('');
    lines.push(line);
    progress(line);
  };
  row('case', 'page ms', '1 query ms', 'refresh ms', 'page/refr.', 'rows');
  for (const size of SIZES) {
    const app = await launchDesktop();
    try {
      await app.session.setTimeouts({ script: 600_000 });
      const seeded = await app.invoke('plugin:sql|execute', {
        db: DB,
        query: seed(size),
        values: [],
      });
      if (!seeded.ok) throw new Error(String(seeded.error));
      await app.session.waitFor('[data-nav-id=leads]');
      progress(`${size} leads seeded`);
      const before = webProcessPss(app);

      const open: number[] = [];
      for (let r = 0; r < ROUNDS; r++) {
        open.push(await openPage(app));
        progress(`open ${open.at(-1)?.toFixed(1)} ms`);
      }
      const openBase = await baseline(app, DEFAULT_FILTER);
      const page = median(open);
      row(
        `${size} open`,
        page.toFixed(1),
        openBase.one.toFixed(1),
        openBase.both.toFixed(1),
        (page / openBase.both).toFixed(2),
        String(size),
      );

      for (const term of SEARCHES) {
        const runs: number[] = [];
        let rows = 0;
        for (let r = 0; r < ROUNDS; r++) {
          const result = await search(app, term);
          runs.push(result.ms - SEARCH_DEBOUNCE_MS);
          progress(`search "${term}" ${result.ms.toFixed(1)} ms`);
          rows = Number(result.rows);
        }
        const base = await baseline(app, { ...DEFAULT_FILTER, search: term });
        const ms = median(runs);
        row(
          `${size} search "${term.trim()}"`,
          ms.toFixed(1),
          base.one.toFixed(1),
          base.both.toFixed(1),
          (ms / base.both).toFixed(2),
          String(rows),
        );
      }
      const after = webProcessPss(app);
      lines.push(
        `${size} web process PSS: ${(before / 1024).toFixed(0)} MB before the page, ${(after / 1024).toFixed(0)} MB after the runs`,
      );
    } finally {
      await app.close();
    }
  }
  console.log(['', ...lines].join('\n'));
});
