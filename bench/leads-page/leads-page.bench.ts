// The leads page in the real app with 1 000 and 100 000 leads: each figure at 100 000 beside
// the same at 1 000, and beside sqlite3's time (".timer on") of the statements the page runs
// for it, on the same database file in the same run:
//   open    from the click on "Leads" in the sidebar to the first rows painted, with nothing
//           changed since the last visit, and after a lead changed (the list is read again)
//   search  from the last keystroke of a search to its rows painted, minus the 320 ms wait
//           ("settled": to its refresh ended, the count of its matches in as well)
//   select  from a click on a row to its detail (name, history) painted
//   scroll  from moving the table to its end to the last rows painted
//   save    from saving an edit of a lead at the top to its row showing the new name
//   memory  proportional set size of the web process after the runs
// Prints medians and one `bench-summary leads-page {json}` line with the ratios. Asserts
// nothing about speed.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/leads-page/vitest.config.ts
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { it } from 'vitest';
import { LEAD_SELECT } from '@/leads/leadColumns';
import {
  BROAD_SEARCH_MATCHES,
  LEAD_PAGE_SIZE,
  leadCountSql,
  leadGroupSql,
  searchUsesIndex,
  withFollowupBounds,
  type LeadListFilter,
  type LeadQueryOptions,
} from '@/leads/leadQueries';
import { SEARCH_DEBOUNCE_MS } from '@/leads/localLeads';
import { createProfile, launchDesktop, type DesktopApp } from '../../tests/e2e/support/desktop';
import { median, runCli } from '../dashboard/sqlite';
import { webProcessPssKb } from '../startup/launch';

// LEADS_PAGE_BENCH_SIZES=1000 and LEADS_PAGE_BENCH_ROUNDS=3 make a quick run.
const SIZES = (process.env.LEADS_PAGE_BENCH_SIZES ?? '1000,100000').split(',').map(Number);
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

/** Proportional set size (kB) of the app's web process. */
const webProcessPss = (app: DesktopApp) =>
  webProcessPssKb((app as unknown as { driver: { pid: number } }).driver.pid);

const STORE =
  "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localLeads')";

/** A statement with its values written in, for the sqlite3 shell. */
function inline(sql: string, values: readonly unknown[]): string {
  let text = sql;
  for (let n = values.length; n >= 1; n -= 1) {
    const value = values[n - 1];
    const literal =
      value === null || value === undefined
        ? 'NULL'
        : typeof value === 'number'
          ? String(value)
          : `'${String(value).replaceAll("'", "''")}'`;
    text = text.replaceAll(`$${n}`, literal);
  }
  return text;
}

const LIST_OPTIONS: LeadQueryOptions = { hideContactPersons: true };

/** The index's matches of a term, up to the number that makes a search broad. */
function broadProbe(term: string): string {
  const phrase = `'"${term.toLowerCase().replaceAll("'", "''").replaceAll('"', '""')}"'`;
  return (
    'SELECT count(*) FROM (SELECT 1 FROM lead_search WHERE lead_search MATCH ' +
    `${phrase} LIMIT ${BROAD_SEARCH_MATCHES})`
  );
}

/**
 * What a refresh of the list runs for a filter: for a search the probe of its matches, the
 * count, and the first page (one row more) in the form the page picks for the search.
 */
function listStatements(dbFile: string, filter: LeadListFilter): string[] {
  const asked = withFollowupBounds(filter);
  const statements: string[] = [];
  let options = LIST_OPTIONS;
  const term = String(asked.search ?? '').trim();
  if (term !== '' && searchUsesIndex(term)) {
    const probe = broadProbe(term);
    statements.push(probe);
    const found = spawnSync('sqlite3', [dbFile, probe]).stdout.toString().trim();
    const broad = Number(found) >= BROAD_SEARCH_MATCHES;
    options = { ...options, search: broad ? 'common' : 'matches' };
  }
  const count = leadCountSql(asked, options);
  statements.push(inline(count.sql, count.values));
  const page = leadGroupSql(asked, options, {
    dueGroup: true,
    bound: null,
    backwards: false,
    limit: LEAD_PAGE_SIZE + 1,
  });
  statements.push(inline(page.sql, page.values));
  return statements;
}

/** What the end of the list costs: its last page, read backwards from the end. */
function endStatements(): string[] {
  const page = leadGroupSql(withFollowupBounds(DEFAULT_FILTER), LIST_OPTIONS, {
    dueGroup: false,
    bound: null,
    backwards: true,
    limit: LEAD_PAGE_SIZE,
  });
  return [inline(page.sql, page.values)];
}

/** Milliseconds sqlite3 takes for the statements (median of the rounds). */
function sqliteMs(dbFile: string, statements: string[]): number {
  const runs: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    runs.push(runCli(dbFile, statements).statements.reduce((sum, ms) => sum + ms, 0));
  }
  return median(runs);
}

/** Opens the page from the dashboard; milliseconds to the first rows painted. */
async function openPage(app: DesktopApp): Promise<number> {
  await app.session.click(await app.session.waitFor('[data-nav-id=dashboard]'));
  // The dashboard's own reads finish first, so they do not run beside the page's.
  try {
    await app.session.until(
      "return location.pathname === '/' && document.querySelectorAll('.chart-box[data-drawn=true]').length === 2",
      [],
      15_000,
    );
  } catch {
    progress('the dashboard had not drawn both charts after 15 s; opening the page anyway');
  }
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

/**
 * Types `term` as the search (keystroke by keystroke). `ms`: from the last keystroke to the
 * new list's rows painted; `settledMs`: to its refresh ended (the count in as well).
 */
async function search(
  app: DesktopApp,
  term: string,
): Promise<{ ms: number; settledMs: number; rows: number }> {
  return app.session.executeAsync<{ ms: number; settledMs: number; rows: number }>(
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
         // The unfiltered list on screen: the search's list differs in its count or first row.
         const before = [store.rowCount, store.rowAt(0)?.id];
         let marking = false;
         let drawn = 0;
         let last = 0;
         for (let i = 1; i <= term.length; i++) {
           input.value = term.slice(0, i);
           input.dispatchEvent(new Event('input', { bubbles: true }));
           last = performance.now();
         }
         const check = () => {
           const shown = store.rowCount !== before[0] || store.rowAt(0)?.id !== before[1];
           if (!marking && (shown || (finished > last && !store.loading))) {
             marking = true;
             requestAnimationFrame(() => requestAnimationFrame(() => { drawn = performance.now(); }));
           }
           if (drawn > 0 && finished > last && !store.loading) {
             requestAnimationFrame(() => requestAnimationFrame(() => {
               stop();
               done({
                 ms: drawn - last,
                 settledMs: performance.now() - last,
                 rows: document.querySelector('[data-testid=leads-table]').dataset.rowCount,
               });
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

/** Clicks the row at `index` of the rows drawn; ms to its detail drawn. */
async function selectRow(app: DesktopApp, index: number): Promise<{ ms: number; id: string }> {
  return app.session.executeAsync<{ ms: number; id: string }>(
    `const [index, done] = arguments;
     const rows = [...document.querySelectorAll('.leads-table__row[data-lead-id]')];
     const row = rows[index % rows.length];
     const id = row.dataset.leadId;
     const start = performance.now();
     row.querySelector('td:nth-child(2)').click();
     const check = () => {
       const name = document.querySelector('[data-testid=lead-detail-name]');
       const history = document.querySelector('[data-testid=lead-history]');
       const store = ${STORE};
       if (store.selectedId === id && name && history && !document.querySelector('[data-testid=lead-detail] [aria-busy=true]')) {
         requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - start, id })));
       } else requestAnimationFrame(check);
     };
     requestAnimationFrame(check);`,
    [index],
  );
}

/** Moves the table to its end; ms to the last rows painted. */
async function scrollToEnd(app: DesktopApp): Promise<number> {
  return app.session.executeAsync<number>(
    `const done = arguments[0];
     const scroller = document.querySelector('[data-testid=leads-table-scroller]');
     const table = document.querySelector('[data-testid=leads-table]');
     const last = Number(table.dataset.rowCount) + 1;
     scroller.scrollTop = 0;
     requestAnimationFrame(() => requestAnimationFrame(() => {
       const start = performance.now();
       scroller.scrollTop = scroller.scrollHeight;
       const check = () => {
         const row = table.querySelector('[aria-rowindex="' + last + '"]');
         if (row && row.dataset.leadId) {
           requestAnimationFrame(() => requestAnimationFrame(() => { scroller.scrollTop = 0; done(performance.now() - start); }));
         } else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);
     }));`,
  );
}

/**
 * Saves an edit of the first lead at the top whose row shows the edited text (a person's
 * first name, or a business's stored company name); ms to its row showing it.
 */
async function saveEdit(app: DesktopApp, round: number): Promise<number> {
  return app.session.executeAsync<number>(
    `const [round, done] = arguments;
     const store = ${STORE};
     const name = 'Edited' + round;
     let lead = null;
     let patch = null;
     for (let i = 0; i < 10 && !lead; i++) {
       const row = store.rowAt(i);
       if (!row) continue;
       if (row.leadProfile !== 'b2b') { lead = row; patch = { firstName: name }; }
       else if (row.companyId && row.companyDisplayName) {
         lead = row;
         patch = { companyDisplayName: 'Company ' + name };
       }
     }
     if (!lead) { done(Number.NaN); return; }
     const start = performance.now();
     store.saveLead(lead.id, patch).then((saved) => {
       if (!saved) { done(Number.NaN); return; }
       const check = () => {
         if (performance.now() - start > 15000) { done(Number.NaN); return; }
         const cell = document.querySelector('[data-lead-id="' + lead.id + '"] .leads-table__name-main');
         if (cell && cell.textContent.includes(name)) {
           requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
         } else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);
     });`,
    [round],
  );
}

/** Changes a lead (its values stay) so that the next visit reads the list again. */
async function touchLead(app: DesktopApp): Promise<void> {
  const touched = await app.invoke('plugin:sql|execute', {
    db: DB,
    query: 'UPDATE leads SET updated_at = updated_at WHERE id = (SELECT min(id) FROM leads)',
    values: [],
  });
  if (!touched.ok) throw new Error(String(touched.error));
}

interface Figure {
  page: number;
  sqlite: number;
}

it('leads page at 1 000 and 100 000 leads', async () => {
  const lines: string[] = [];
  const results = new Map<number, Map<string, Figure>>();
  const memory = new Map<number, number>();
  const row = (...cells: string[]) => {
    const line = cells.map((cell, i) => (i === 0 ? cell.padEnd(28) : cell.padStart(12))).join('');
    lines.push(line);
    progress(line);
  };
  row('case', 'page ms', 'sqlite3 ms', 'page/sqlite', 'rows');
  for (const size of SIZES) {
    const figures = new Map<string, Figure>();
    results.set(size, figures);
    const record = (name: string, page: number, sqlite: number, rows: string) => {
      figures.set(name, { page, sqlite });
      row(`${size} ${name}`, page.toFixed(1), sqlite.toFixed(1), (page / sqlite).toFixed(2), rows);
    };
    const profile = await createProfile();
    const dbFile = path.join(profile.appDataDir, 'tradewisp.db');
    const app = await launchDesktop({ profile });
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

      const openStatements = listStatements(dbFile, DEFAULT_FILTER);
      const open: number[] = [];
      const openChanged: number[] = [];
      for (let r = 0; r < ROUNDS; r++) {
        open.push(await openPage(app));
        await touchLead(app);
        openChanged.push(await openPage(app));
      }
      record('open', median(open), sqliteMs(dbFile, openStatements), String(size));
      record('open changed', median(openChanged), sqliteMs(dbFile, openStatements), String(size));

      for (const term of SEARCHES) {
        const runs: number[] = [];
        const settled: number[] = [];
        let rows = 0;
        for (let r = 0; r < ROUNDS; r++) {
          const result = await search(app, term);
          runs.push(result.ms - SEARCH_DEBOUNCE_MS);
          settled.push(result.settledMs - SEARCH_DEBOUNCE_MS);
          rows = Number(result.rows);
        }
        const statements = listStatements(dbFile, { ...DEFAULT_FILTER, search: term });
        const sqlite = sqliteMs(dbFile, statements);
        record(`search "${term}"`, median(runs), sqlite, String(rows));
        record(`search "${term}" settled`, median(settled), sqlite, String(rows));
      }
      await app.session.executeAsync(
        `const done = arguments[0];
         const store = ${STORE};
         const input = document.getElementById('leads-filter-search');
         input.value = '';
         input.dispatchEvent(new Event('input', { bubbles: true }));
         const wait = () => (store.loading || store.filter.search !== '' ? setTimeout(wait, 20) : setTimeout(() => (store.loading ? wait() : done(true)), ${SEARCH_DEBOUNCE_MS + 100}));
         wait();`,
      );

      const selects: number[] = [];
      let selected = '';
      for (let r = 0; r < ROUNDS; r++) {
        const result = await selectRow(app, r + 1);
        selects.push(result.ms);
        selected = result.id;
      }
      record(
        'select',
        median(selects),
        sqliteMs(dbFile, [
          inline(`${LEAD_SELECT} WHERE id = $1`, [selected]),
          inline(
            'SELECT id, type, body, happened_at FROM lead_history WHERE lead_id = $1 ' +
              'ORDER BY happened_at DESC LIMIT 5',
            [selected],
          ),
          inline(
            'SELECT id, channel, due_at, note, updated_at FROM lead_followups WHERE lead_id = $1 ' +
              'ORDER BY due_at ASC, updated_at ASC LIMIT 5',
            [selected],
          ),
        ]),
        '1',
      );

      const scrolls: number[] = [];
      for (let r = 0; r < ROUNDS; r++) scrolls.push(await scrollToEnd(app));
      // A look at the table scrolled to the middle of the list.
      await app.session.execute(
        "const s = document.querySelector('[data-testid=leads-table-scroller]'); s.scrollTop = s.scrollHeight / 2;",
      );
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await app.screenshot(`leads-page-${size}-scrolled`);
      record('scroll to end', median(scrolls), sqliteMs(dbFile, endStatements()), String(size));

      await app.session.execute(
        "document.querySelector('[data-testid=leads-table-scroller]').scrollTop = 0;",
      );
      await new Promise((resolve) => setTimeout(resolve, 500));
      const saves: number[] = [];
      for (let r = 0; r < ROUNDS; r++) saves.push(Number((await saveEdit(app, r)) ?? Number.NaN));
      // The save's write and read-back, then the list read again.
      const edited = String(
        spawnSync('sqlite3', [dbFile, 'SELECT min(id) FROM leads']).stdout,
      ).trim();
      const now = new Date().toISOString();
      const saveStatements = [
        'BEGIN',
        inline('UPDATE leads SET first_name = $1, updated_at = $2 WHERE id = $3', [
          'Edited',
          now,
          edited,
        ]),
        inline(
          'INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) ' +
            "VALUES (hex(randomblob(16)), $1, 'note', 'edit', $2, $2)",
          [edited, now],
        ),
        'COMMIT',
        inline(`${LEAD_SELECT} WHERE id = $1`, [edited]),
        ...listStatements(dbFile, DEFAULT_FILTER),
      ];
      record('save', median(saves), sqliteMs(dbFile, saveStatements), '1');

      const pss = await webProcessPss(app);
      memory.set(size, pss / 1024);
      lines.push(`${size} web process PSS after the runs: ${(pss / 1024).toFixed(0)} MB`);
    } finally {
      await app.close();
    }
  }
  const [small, large] = [SIZES[0], SIZES[SIZES.length - 1]];
  const summary: Record<string, number> = {};
  const smallFigures = results.get(small);
  const largeFigures = results.get(large);
  if (smallFigures && largeFigures) {
    lines.push('', `${large} beside ${small}: page ratio, and page / sqlite3 at ${large}`);
    for (const [name, figure] of largeFigures) {
      const base = smallFigures.get(name);
      if (!base) continue;
      const key = name.replace(/[^a-z0-9]+/gi, '_').replace(/^_|_$/g, '');
      summary[`${key}_vs_small`] = Number((figure.page / base.page).toFixed(2));
      summary[`${key}_vs_sqlite3`] = Number((figure.page / figure.sqlite).toFixed(2));
      lines.push(
        `${name.padEnd(24)}${(figure.page / base.page).toFixed(2).padStart(8)}` +
          `${(figure.page / figure.sqlite).toFixed(2).padStart(8)}`,
      );
    }
    summary.memory_mb_over_small = Number(
      ((memory.get(large) ?? NaN) - (memory.get(small) ?? NaN)).toFixed(0),
    );
  }
  console.log(['', ...lines, `bench-summary leads-page ${JSON.stringify(summary)}`].join('\n'));
});
