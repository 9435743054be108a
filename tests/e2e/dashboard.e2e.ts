// The dashboard in the real app: default arrangement, drag and keyboard rearrangement with the
// delayed save, stored overlaps, the failed opening, the table's widths and the looks.
import { afterEach, describe, expect, it } from 'vitest';
import { launchDesktop, type DesktopApp } from './support/desktop';

const DB = 'sqlite:tradewisp.db';
const LAYOUT_KEY = 'dashboard.layout_v2';
const DEFAULT_LAYOUT =
  '{"version":2,"cols":12,"widgets":[{"id":"w-leads-preview","type":"leads_preview","x":0,"y":0,"w":12,"h":6},{"id":"w-leads-created-lines","type":"chart_leads_created_lines","x":0,"y":6,"w":4,"h":10},{"id":"w-leads-by-status","type":"chart_leads_by_status","x":4,"y":6,"w":4,"h":10},{"id":"w-leads-total","type":"stat_leads_total","x":8,"y":6,"w":4,"h":10}]}';
const MARGIN = 12;
const ROW = 40;

interface Placed {
  id: string;
  left: number;
  top: number;
  width: number;
  height: number;
}

async function sql<T = unknown>(
  app: DesktopApp,
  query: string,
  values: unknown[] = [],
): Promise<T> {
  const select = /^\s*(SELECT|EXPLAIN)/i.test(query);
  const answer = await app.invoke(select ? 'plugin:sql|select' : 'plugin:sql|execute', {
    db: DB,
    query,
    values,
  });
  if (!answer.ok) throw new Error(`${query}: ${answer.error}`);
  return answer.value as T;
}

async function storedLayout(app: DesktopApp): Promise<string | undefined> {
  const rows = await sql<{ value: string }[]>(app, 'SELECT value FROM ui_settings WHERE key = $1', [
    LAYOUT_KEY,
  ]);
  return rows[0]?.value;
}

/** Every later write of the stored layout leaves a row with its time. */
async function countLayoutWrites(
  app: DesktopApp,
): Promise<() => Promise<{ value: string; at: number }[]>> {
  await sql(
    app,
    'CREATE TABLE IF NOT EXISTS e2e_layout_writes (n INTEGER PRIMARY KEY, value TEXT, at REAL); ' +
      "CREATE TRIGGER IF NOT EXISTS e2e_layout_insert AFTER INSERT ON ui_settings WHEN new.key = 'dashboard.layout_v2' " +
      "BEGIN INSERT INTO e2e_layout_writes (value, at) VALUES (new.value, (julianday('now') - 2440587.5) * 86400000.0); END; " +
      "CREATE TRIGGER IF NOT EXISTS e2e_layout_update AFTER UPDATE ON ui_settings WHEN new.key = 'dashboard.layout_v2' " +
      "BEGIN INSERT INTO e2e_layout_writes (value, at) VALUES (new.value, (julianday('now') - 2440587.5) * 86400000.0); END;",
  );
  return () => sql(app, 'SELECT value, at FROM e2e_layout_writes ORDER BY n');
}

async function seedLeads(app: DesktopApp): Promise<void> {
  // 90 leads over the last 30 days in every status, and one without names or e-mail that
  // was updated last.
  await sql(
    app,
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 90) ' +
      'INSERT INTO leads (id, first_name, last_name, email, status, visibility, created_at, updated_at) ' +
      "SELECT printf('lead-%03d', i), 'Person' || i, 'Example', 'person' || i || '@example.com', " +
      "CASE i % 6 WHEN 0 THEN 'open' WHEN 1 THEN 'qualified' WHEN 2 THEN 'won' WHEN 3 THEN 'lost' " +
      "WHEN 4 THEN 'archived' ELSE 'blocked' END, 'private', " +
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i % 30) || ' days', '-' || (i * 7 % 24) || ' hours'), " +
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' hours') FROM n",
  );
  await sql(
    app,
    'INSERT INTO leads (id, first_name, last_name, email, status, visibility, created_at, updated_at) ' +
      "VALUES ('lead-blank', '', '', NULL, 'open', 'private', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), " +
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 minute'))",
  );
}

async function dashboardReady(app: DesktopApp): Promise<void> {
  await app.session.until(
    "return location.pathname === '/' && document.querySelectorAll('[data-widget-id]').length === 4 && document.querySelectorAll('.chart-box[data-drawn=true]').length === 2",
    [],
    30000,
  );
}

/** Each widget's box relative to the grid, and the grid's width. */
function placed(app: DesktopApp): Promise<{ width: number; widgets: Placed[] }> {
  return app.session.execute(
    `const grid = document.querySelector('.vgl-layout');
     const origin = grid.getBoundingClientRect();
     return { width: grid.clientWidth, widgets: [...grid.querySelectorAll('[data-widget-id]')].map((el) => {
       const r = el.getBoundingClientRect();
       return { id: el.dataset.widgetId, left: Math.round(r.left - origin.left), top: Math.round(r.top - origin.top),
                width: Math.round(r.width), height: Math.round(r.height) };
     }) };`,
  );
}

/** Where the grid draws a widget at x, y of size w, h. */
function cell(width: number, x: number, y: number, w: number, h: number) {
  const c = (width - 13 * MARGIN) / 12;
  return {
    left: Math.round(x * c + (x + 1) * MARGIN),
    top: Math.round(y * ROW + (y + 1) * MARGIN),
    width: Math.round(w * c + (w - 1) * MARGIN),
    height: Math.round(h * ROW + (h - 1) * MARGIN),
  };
}

/** Presses on a widget's title and drags it by whole cells. */
async function dragWidget(
  app: DesktopApp,
  id: string,
  columns: number,
  rows: number,
): Promise<void> {
  const { x, y, step } = await app.session.execute<{ x: number; y: number; step: number }>(
    `const grid = document.querySelector('.vgl-layout');
     const title = document.querySelector('[data-widget-id="' + arguments[0] + '"] h2').getBoundingClientRect();
     return { x: Math.round(title.left + 20), y: Math.round(title.top + title.height / 2),
              step: (grid.clientWidth - 13 * 12) / 12 + 12 };`,
    [id],
  );
  const dx = Math.round(columns * step);
  const dy = rows * (ROW + MARGIN);
  const moves = [0.1, 0.3, 0.5, 0.7, 0.9, 1].map((part) => ({
    type: 'pointerMove',
    duration: 60,
    origin: 'viewport',
    x: Math.round(x + dx * part),
    y: Math.round(y + dy * part),
  }));
  await app.session.performActions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: 'viewport', x, y },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: 80 },
        ...moves,
        { type: 'pause', duration: 80 },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
  await app.session.releaseActions();
}

/** Records in the page when the widget's drag ends; optionally leaves for /leads `leaveAfterMs` later. */
function watchDrop(app: DesktopApp, id: string, leaveAfterMs: number | null = null): Promise<void> {
  return app.session.execute(
    `const [id, leaveAfter] = arguments;
     const el = document.querySelector('[data-widget-id="' + id + '"]');
     window.__e2eDropAt = null;
     const observer = new MutationObserver(() => {
       if (el.classList.contains('vgl-item--dragging')) { el.dataset.e2eDragged = '1'; return; }
       if (el.dataset.e2eDragged !== '1' || window.__e2eDropAt !== null) return;
       window.__e2eDropAt = Date.now();
       observer.disconnect();
       if (leaveAfter !== null) {
         setTimeout(() => {
           const grid = document.querySelector('.vgl-layout').getBoundingClientRect();
           window.__e2eTopWhenLeaving = Math.round(el.getBoundingClientRect().top - grid.top);
           document.querySelector('.sidebar__nav a[href="/leads"]').click();
         }, leaveAfter);
       }
     });
     observer.observe(el, { attributes: true, attributeFilter: ['class'] });`,
    [id, leaveAfterMs],
  );
}

/** Presses keys on the focused element, in one go; a key after "shift:" is pressed with Shift. */
async function pressKeys(app: DesktopApp, keys: string[]): Promise<void> {
  const SHIFT = '\uE008';
  const actions = keys.flatMap((entry) => {
    const shifted = entry.startsWith('shift:');
    const key = shifted ? entry.slice('shift:'.length) : entry;
    const press = [
      { type: 'keyDown', value: key },
      { type: 'keyUp', value: key },
    ];
    return shifted
      ? [{ type: 'keyDown', value: SHIFT }, ...press, { type: 'keyUp', value: SHIFT }]
      : press;
  });
  await app.session.performActions([{ type: 'key', id: 'keyboard', actions }]);
  await app.session.releaseActions();
}

const ARROW = { left: '\uE012', up: '\uE013', right: '\uE014', down: '\uE015' };
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe('dashboard', () => {
  let app: DesktopApp | undefined;

  afterEach(async () => {
    await app?.close();
    app = undefined;
  });

  it('shows and stores the default arrangement on a fresh database, drawn by the grid geometry', async () => {
    app = await launchDesktop();
    await dashboardReady(app);
    expect(await storedLayout(app)).toBe(DEFAULT_LAYOUT);
    expect(
      await app.session.execute("return document.querySelector('h1').textContent.trim()"),
    ).toBe('Dashboard');
    const { width, widgets } = await placed(app);
    expect(widgets).toEqual([
      { id: 'w-leads-preview', ...cell(width, 0, 0, 12, 6) },
      { id: 'w-leads-created-lines', ...cell(width, 0, 6, 4, 10) },
      { id: 'w-leads-by-status', ...cell(width, 4, 6, 4, 10) },
      { id: 'w-leads-total', ...cell(width, 8, 6, 4, 10) },
    ]);
    // The grid's outer margins line up with the title's edges.
    const edges = await app.session.execute<number[]>(
      `const title = document.querySelector('h1').getBoundingClientRect();
       const table = document.querySelector('[data-widget-id=w-leads-preview]').getBoundingClientRect();
       return [Math.round(table.left - title.left), Math.round(document.querySelector('.view').getBoundingClientRect().right - 32 - table.right)];`,
    );
    for (const edge of edges) expect(Math.abs(edge)).toBeLessThanOrEqual(1);
    expect(
      await app.session.execute(
        "return document.querySelector('[data-widget-id=w-leads-preview]').textContent",
      ),
    ).toContain('No leads in the local database yet.');
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=leads-total-value]').textContent",
      ),
    ).toBe('0');
    await app.screenshot('dashboard-empty-dark');
  });

  it('moves a widget by a pointer drag, pushes the other down and writes once, 400 ms later', async () => {
    app = await launchDesktop();
    await dashboardReady(app);
    const writes = await countLayoutWrites(app);
    await watchDrop(app, 'w-leads-total');
    await dragWidget(app, 'w-leads-total', -4, 0);
    const dropAt = await app.session.until<number>('return window.__e2eDropAt', [], 5000);

    const { width, widgets } = await placed(app);
    const byId = Object.fromEntries(widgets.map((widget) => [widget.id, widget]));
    expect(byId['w-leads-total']).toEqual({ id: 'w-leads-total', ...cell(width, 4, 6, 4, 10) });
    expect(byId['w-leads-by-status']).toEqual({
      id: 'w-leads-by-status',
      ...cell(width, 4, 16, 4, 10),
    });
    // Nothing moves up into the gap that the dragged widget left.
    expect(byId['w-leads-created-lines']).toEqual({
      id: 'w-leads-created-lines',
      ...cell(width, 0, 6, 4, 10),
    });

    await sleep(1400);
    const written = await writes();
    expect(written).toHaveLength(1);
    expect(written[0].at - dropAt).toBeGreaterThanOrEqual(380);
    const stored = JSON.parse(written[0].value).widgets;
    expect(
      stored.map((w: { id: string; x: number; y: number }) => `${w.id}:${w.x},${w.y}`),
    ).toEqual([
      'w-leads-preview:0,0',
      'w-leads-created-lines:0,6',
      'w-leads-by-status:4,16',
      'w-leads-total:4,6',
    ]);
    await app.screenshot('dashboard-after-drag');
  });

  it('stores nothing when the dashboard is left 100 ms after a drag', async () => {
    app = await launchDesktop();
    await dashboardReady(app);
    const writes = await countLayoutWrites(app);
    await watchDrop(app, 'w-leads-created-lines', 100);
    await dragWidget(app, 'w-leads-created-lines', 0, 3);
    await app.session.until("return location.pathname === '/leads'", [], 5000);
    // The drag had moved the widget three rows down when the view was left.
    const top = await app.session.execute<number>('return window.__e2eTopWhenLeaving');
    expect(top).toBe(cell(1000, 0, 9, 4, 10).top);
    await sleep(1000);
    expect(await writes()).toEqual([]);
    expect(await storedLayout(app)).toBe(DEFAULT_LAYOUT);
  });

  it('shows a stored layout with overlaps resolved downwards and stores that', async () => {
    app = await launchDesktop();
    await dashboardReady(app);
    const overlapping = JSON.parse(DEFAULT_LAYOUT);
    overlapping.widgets[3].x = 5; // the total now covers the pie's right half
    overlapping.widgets[0].y = 2; // the table covers the charts' first rows
    await sql(app, 'UPDATE ui_settings SET value = $1 WHERE key = $2', [
      JSON.stringify(overlapping),
      LAYOUT_KEY,
    ]);
    await app.session.refresh();
    await dashboardReady(app);
    await sleep(900);
    const stored = JSON.parse((await storedLayout(app))!).widgets;
    expect(
      stored.map((w: { id: string; x: number; y: number }) => `${w.id}:${w.x},${w.y}`),
    ).toEqual([
      'w-leads-preview:0,2',
      'w-leads-created-lines:0,8',
      'w-leads-by-status:4,8',
      'w-leads-total:5,18',
    ]);
    const { width, widgets } = await placed(app);
    expect(widgets[3]).toEqual({ id: 'w-leads-total', ...cell(width, 5, 18, 4, 10) });
  });

  it('shows a damaged stored layout whose widgets share an id, each where it is stored', async () => {
    app = await launchDesktop();
    await dashboardReady(app);
    const damaged = JSON.parse(DEFAULT_LAYOUT);
    damaged.widgets.push({ ...damaged.widgets[3], x: 0, y: 30 });
    await sql(app, 'UPDATE ui_settings SET value = $1 WHERE key = $2', [
      JSON.stringify(damaged),
      LAYOUT_KEY,
    ]);
    await app.session.refresh();
    await app.session.until(
      "return document.querySelectorAll('[data-widget-id]').length === 5 && document.querySelectorAll('.chart-box[data-drawn=true]').length === 2",
      [],
      30000,
    );
    const { width, widgets } = await placed(app);
    expect(widgets.map((widget) => widget.id)).toEqual([
      'w-leads-preview',
      'w-leads-created-lines',
      'w-leads-by-status',
      'w-leads-total',
      'w-leads-total#2',
    ]);
    expect(widgets[4]).toEqual({ id: 'w-leads-total#2', ...cell(width, 0, 30, 4, 10) });
    expect(
      await app.session.execute("return !!document.querySelector('.dashboard__failure')"),
    ).toBe(false);
  });

  it('moves and resizes a widget with the keyboard, announces it and stores it', async () => {
    app = await launchDesktop();
    await seedLeads(app);
    await app.session.refresh();
    await dashboardReady(app);
    const writes = await countLayoutWrites(app);
    const handle = '[data-widget-id=w-leads-total] [data-testid=widget-handle]';
    expect(
      await app.session.execute(
        `return document.querySelector(arguments[0]).getAttribute('aria-label')`,
        [handle],
      ),
    ).toBe('Move or resize: My leads');
    await app.session.execute('document.querySelector(arguments[0]).focus()', [handle]);
    await pressKeys(app, [
      ARROW.left,
      ARROW.left,
      ARROW.down,
      `shift:${ARROW.left}`,
      `shift:${ARROW.up}`,
      `shift:${ARROW.up}`,
    ]);
    const announced = await app.session.until<string>(
      "return document.querySelector('[data-testid=dashboard-announcement]').textContent.trim()",
    );
    expect(announced).toBe('My leads: column 7, row 8, 3 columns wide, 8 rows high.');
    expect(
      await app.session.execute(
        'return document.activeElement === document.querySelector(arguments[0])',
        [handle],
      ),
    ).toBe(true);
    await sleep(900);
    // Key presses further apart than the save delay are stored one by one; the last write
    // holds the final arrangement.
    const written = await writes();
    expect(written.length).toBeGreaterThanOrEqual(1);
    expect(new Set(written.map((write) => write.value)).size).toBe(written.length);
    expect(JSON.parse(written[written.length - 1].value).widgets[3]).toEqual({
      id: 'w-leads-total',
      type: 'stat_leads_total',
      x: 6,
      y: 7,
      w: 3,
      h: 8,
    });
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=leads-total-value]').textContent",
      ),
    ).toBe('91');
  });

  it('fits the recent leads table to the width of its widget', async () => {
    app = await launchDesktop();
    await seedLeads(app);
    await app.session.refresh();
    await dashboardReady(app);
    const rows = await app.session.execute<string[]>(
      "return [...document.querySelectorAll('[data-testid=recent-lead] td:first-child')].map((td) => td.textContent.trim())",
    );
    expect(rows).toEqual([
      '—',
      'Person1 Example',
      'Person2 Example',
      'Person3 Example',
      'Person4 Example',
    ]);
    await app.session.execute(
      "document.querySelector('[data-widget-id=w-leads-preview] [data-testid=widget-handle]').focus()",
    );
    const seen: string[] = [];
    for (let w = 12; w >= 4; w--) {
      const state = await app.session.execute<{
        width: number;
        email: boolean;
        updated: boolean;
        header: boolean;
      }>(
        `const widget = document.querySelector('[data-widget-id=w-leads-preview] .preview');
         const shown = (css) => getComputedStyle(widget.querySelector(css)).display !== 'none';
         return { width: widget.getBoundingClientRect().width, email: shown('td.col--email'),
                  updated: shown('td.col--updated'), header: shown('thead') };`,
      );
      expect(state, `width ${state.width}`).toEqual({
        width: state.width,
        email: state.width > 820,
        updated: state.width > 640,
        header: state.width > 460,
      });
      seen.push(`${state.email}/${state.updated}/${state.header}`);
      if (w === 6) await app.screenshot('dashboard-table-narrow');
      if (w > 4) await pressKeys(app, [`shift:${ARROW.left}`]);
    }
    // Every one of the four forms was seen on the way.
    expect(new Set(seen)).toEqual(
      new Set(['true/true/true', 'false/true/true', 'false/false/true', 'false/false/false']),
    );
    await app.screenshot('dashboard-table-blocks');
  });

  it('shows an error with a retry when opening fails, and opens on retry', async () => {
    app = await launchDesktop();
    await dashboardReady(app);
    await sql(app, 'ALTER TABLE leads RENAME TO leads_away');
    await app.session.refresh();
    await app.session.until(
      "return !!document.querySelector('[data-testid=dashboard-retry]')",
      [],
      15000,
    );
    const alert = await app.session.execute<string>(
      "return document.querySelector('[role=alert]').textContent",
    );
    expect(alert).toContain('The dashboard could not be loaded: ');
    expect(alert).toContain('no such table: leads');
    expect(
      await app.session.execute("return document.querySelector('[data-testid=dashboard-grid]')"),
    ).toBeNull();
    await app.screenshot('dashboard-load-failed');
    await sql(app, 'ALTER TABLE leads_away RENAME TO leads');
    await app.session.click(await app.session.find('[data-testid=dashboard-retry]'));
    await dashboardReady(app);
    expect(await app.session.execute("return document.querySelector('[role=alert]')")).toBeNull();
  });

  it('looks right in both themes, a palette, extra large text and German', async () => {
    app = await launchDesktop();
    await seedLeads(app);
    const looks: [string, Record<string, string>][] = [
      ['dashboard-dark', {}],
      ['dashboard-light', { 'quorvel.display.theme': 'light' }],
      [
        'dashboard-light-deuteranopia',
        { 'quorvel.display.theme': 'light', 'quorvel.display.palette': 'deuteranopia' },
      ],
      ['dashboard-dark-high-contrast', { 'quorvel.display.palette': 'high-contrast' }],
      ['dashboard-x-large-text', { 'quorvel.display.textScale': 'x-large' }],
      ['dashboard-german', { quorvel_app_locale_v1: 'de' }],
    ];
    for (const [name, storage] of looks) {
      await app.session.execute(
        'localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);',
        [storage],
      );
      await app.session.refresh();
      await dashboardReady(app);
      await app.screenshot(name);
    }
    expect(
      await app.session.execute("return document.querySelector('h1').textContent.trim()"),
    ).toBe('Dashboard');
    expect(
      await app.session.execute(
        "return document.querySelector('[data-widget-id=w-leads-total] h2').textContent",
      ),
    ).toBe('Meine Leads');

    // A theme change while the dashboard is open redraws the charts with the new colours.
    const before = await app.session.execute<string>(
      "return document.querySelector('[data-widget-id=w-leads-by-status] canvas').toDataURL()",
    );
    await app.session.execute(
      "localStorage.setItem('quorvel.display.theme', 'light'); document.documentElement.setAttribute('data-quorvel-theme', 'light')",
    );
    await app.session.until(
      "return document.querySelector('[data-widget-id=w-leads-by-status] canvas').toDataURL() !== arguments[0]",
      [before],
    );
  });
});
