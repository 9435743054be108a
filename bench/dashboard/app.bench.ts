// @vitest-environment node
// The dashboard in the real app with 1 000 and with 100 000 leads: from the click on the
// sidebar's Dashboard link to the grid shown and to both charts drawn, and the longest gap
// between two animation frames meanwhile (a stall the user would see). Beside it, in the same
// run and on the same database file, the four statements in the `sqlite3` shell.
//
// Run (needs the built app, WebKitWebDriver, Xvfb and the sqlite3 program):
//   xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/dashboard/vitest.config.ts bench/dashboard/app.bench.ts
//
// Per size: the first opening after start (from navigation start), then 7 reopenings;
// medians in milliseconds, and one `bench-summary dashboard {json}` line with the figures at
// 100 000 over those at 1 000 and over sqlite3. Asserts nothing about speed.
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { afterAll, it } from 'vitest';
import { createProfile, launchDesktop, type DesktopApp } from '../../tests/e2e/support/desktop';
import { dashboardStatements, median, runCli, seedLeads } from './sqlite';

const SIZES = [1_000, 100_000];
const ROUNDS = 7;
const lines: string[] = [];

interface Opening {
  grid: number;
  charts: number;
  longestFrameGap: number;
}

const READY =
  "return location.pathname === '/' && document.querySelectorAll('.chart-box[data-drawn=true]').length === 2";

/** Clicks Dashboard in the sidebar and follows the frames until both charts are drawn. */
function reopen(app: DesktopApp): Promise<Opening> {
  return app.session.executeAsync<Opening>(
    `const done = arguments[0];
     const started = performance.now();
     let last = started, gap = 0, grid = null;
     document.querySelector('.sidebar__nav a[href="/"]').click();
     const frame = (now) => {
       gap = Math.max(gap, now - last);
       last = now;
       if (grid === null && document.querySelector('[data-testid=dashboard-grid]')) grid = now - started;
       const boxes = [...document.querySelectorAll('.chart-box[data-drawn=true]')];
       if (boxes.length === 2) {
         const drawn = Math.max(...boxes.map((box) => Number(box.dataset.drawnAt)));
         done({ grid, charts: drawn - started, longestFrameGap: gap });
       } else {
         requestAnimationFrame(frame);
       }
     };
     requestAnimationFrame(frame);`,
  );
}

/**
 * Waits for the start's own work to end (the daily backup copies the whole database on a
 * worker), so that it does not run beside the openings measured.
 */
async function startupSettled(appDataDir: string): Promise<void> {
  const folder = path.join(appDataDir, 'backups');
  const deadline = Date.now() + 30_000;
  let size = -1;
  while (Date.now() < deadline) {
    const done = existsSync(folder)
      ? readdirSync(folder).filter((name) => name.startsWith('quorvel-auto-'))
      : [];
    const now = done.reduce((sum, name) => sum + statSync(path.join(folder, name)).size, 0);
    if (done.length > 0 && now === size) break;
    size = done.length > 0 ? now : -1;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

it('opens the dashboard with 1 000 and 100 000 leads', async () => {
  const statements = await dashboardStatements();
  const results: Array<{ size: number; first: number; openings: Opening[]; cli: number[] }> = [];
  for (const size of SIZES) {
    const profile = await createProfile();
    // The first start creates the database; the leads go in while the app is closed.
    let app = await launchDesktop({ profile });
    await app.session.until(READY, [], 60_000);
    await app.close({ keepProfile: true });
    const dbFile = path.join(profile.appDataDir, 'tradewisp.db');
    seedLeads(dbFile, size);

    app = await launchDesktop({ profile });
    try {
      await app.session.setTimeouts({ script: 120_000 });
      await app.session.until(READY, [], 120_000);
      const first = await app.session.execute<number>(
        "return Math.max(...[...document.querySelectorAll('.chart-box[data-drawn=true]')].map((box) => Number(box.dataset.drawnAt)))",
      );
      await startupSettled(profile.appDataDir);
      const openings: Opening[] = [];
      const cli: number[] = [];
      for (let round = 0; round < ROUNDS; round++) {
        await app.session.execute(
          'document.querySelector(\'.sidebar__nav a[href="/leads"]\').click()',
        );
        await app.session.until("return location.pathname === '/leads'");
        openings.push(await reopen(app));
        const run = runCli(
          dbFile,
          statements.map((statement) => statement.sql),
        );
        cli.push(run.statements.reduce((sum, time) => sum + time, 0));
      }
      results.push({ size, first, openings, cli });
    } finally {
      await app.close();
    }
  }

  lines.push('', 'dashboard in the app, median milliseconds');
  lines.push(
    'leads'.padEnd(8) +
      'first open'.padStart(12) +
      'grid'.padStart(8) +
      'charts'.padStart(8) +
      'frame gap'.padStart(11) +
      'sqlite3 x4'.padStart(12) +
      'charts/sqlite3'.padStart(16),
  );
  for (const { size, first, openings, cli } of results) {
    const charts = median(openings.map((opening) => opening.charts));
    const sqlite = median(cli);
    lines.push(
      String(size).padEnd(8) +
        first.toFixed(0).padStart(12) +
        median(openings.map((opening) => opening.grid))
          .toFixed(0)
          .padStart(8) +
        charts.toFixed(0).padStart(8) +
        median(openings.map((opening) => opening.longestFrameGap))
          .toFixed(0)
          .padStart(11) +
        sqlite.toFixed(1).padStart(12) +
        (sqlite > 0 ? (charts / sqlite).toFixed(2) : 'n/a').padStart(16),
    );
  }
  if (results.length === 2) {
    const [small, large] = results;
    const of = (result: (typeof results)[number], pick: (opening: Opening) => number) =>
      median(result.openings.map(pick));
    const ratio = (value: number) => Number(value.toFixed(2));
    const charts = (opening: Opening) => opening.charts;
    const grid = (opening: Opening) => opening.grid;
    lines.push(
      `charts drawn, ${SIZES[1]} leads / ${SIZES[0]} leads: ` +
        (of(large, charts) / of(small, charts)).toFixed(2),
    );
    const summary = {
      charts_vs_small: ratio(of(large, charts) / of(small, charts)),
      grid_vs_small: ratio(of(large, grid) / of(small, grid)),
      first_open_vs_small: ratio(large.first / small.first),
      charts_vs_sqlite3: ratio(of(large, charts) / median(large.cli)),
    };
    lines.push(`bench-summary dashboard ${JSON.stringify(summary)}`);
  }
});

afterAll(() => {
  console.log(lines.join('\n'));
});
