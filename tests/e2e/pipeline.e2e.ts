// The pipeline board in the real app: columns with counts and sums, a card dragged to another
// column, keyboard moves, the reason dialog for "lost", the GDPR hold, a failed save putting
// the card back, the detail column, the address keeping the filters, and screenshots.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { select, text } from './support/actions';
import { launchDesktop, type DesktopApp } from './support/desktop';
import { launchPreview, type Preview } from './support/preview';

const DB = 'sqlite:tradewisp.db';
const CONSENT = '2025-01-02T10:00:00.000Z';
const KEY = { enter: '\uE007', left: '\uE012', right: '\uE014', down: '\uE015', shift: '\uE008' };

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const ANN = uuid(1);
const BOB = uuid(2);
const ACME = uuid(3);
const CARL = uuid(4);
const DORA = uuid(5);

interface Row {
  id: string;
  first: string;
  last?: string;
  status?: string;
  profile?: 'b2c' | 'b2b' | 'simple';
  consent?: string | null;
  amount?: number | null;
  currency?: string | null;
  company?: string | null;
  due?: string | null;
  updated?: string;
}

async function sql(app: DesktopApp, query: string, values: unknown[] = []): Promise<unknown> {
  const answer = await app.invoke('plugin:sql|execute', { db: DB, query, values });
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
}

async function putLeads(app: DesktopApp, rows: Row[]): Promise<void> {
  await sql(app, 'DELETE FROM leads');
  for (const row of rows) {
    await sql(
      app,
      'INSERT INTO leads (id, first_name, last_name, status, visibility, lead_profile, company_id, ' +
        'company_display_name, gdpr_consent_at, expected_value_amount_minor, expected_value_currency, ' +
        'next_followup_due_at, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, ' +
        '$10, $11, $12, $13, $13)',
      [
        row.id,
        row.first,
        row.last ?? 'Lee',
        row.status ?? 'open',
        'private',
        row.profile ?? 'b2c',
        row.company ? `company-${row.id}` : null,
        row.company ?? null,
        row.consent === undefined ? CONSENT : row.consent,
        row.amount ?? null,
        row.currency ?? null,
        row.due ?? null,
        row.updated ?? new Date().toISOString(),
      ],
    );
  }
}

const statusOf = async (app: DesktopApp, id: string) =>
  (
    await select(app, 'SELECT status, disqualification_reason AS reason FROM leads WHERE id = $1', [
      id,
    ])
  )[0];

const historyOf = async (app: DesktopApp, id: string) =>
  (await select(app, 'SELECT type FROM lead_history WHERE lead_id = $1', [id])).map((r) => r.type);

/** Column status → [count text, ids of its cards in order]. */
const boardState = (app: DesktopApp) =>
  app.session.execute<Record<string, [string, string[]]>>(
    `const out = {};
     for (const column of document.querySelectorAll('[data-pipeline-column]')) {
       out[column.dataset.pipelineColumn] = [
         column.querySelector('[data-testid=pipeline-column-count]').textContent.trim(),
         [...column.querySelectorAll('[data-testid=pipeline-card]')].map((card) => card.dataset.leadId),
       ];
     }
     return out;`,
  );

const cardCss = (status: string, id: string) =>
  `[data-pipeline-column="${status}"] [data-lead-id="${id}"]`;

async function untilCardIn(app: DesktopApp, status: string, id: string): Promise<void> {
  await app.session.until(
    `return !!document.querySelector(arguments[0]) && !document.querySelector(arguments[0]).getAttribute('aria-busy')`,
    [cardCss(status, id)],
  );
}

async function openBoard(app: DesktopApp, query = ''): Promise<void> {
  await app.session.navigate(`quorvel://localhost/pipeline${query}`);
  await app.session.waitFor('[data-testid=pipeline-board]');
  await app.session.until(
    "return document.querySelectorAll('[data-pipeline-column] [data-testid=pipeline-column-count]').length >= 4 && !document.querySelector('.pipeline-column__loading')",
  );
}

async function drag(app: DesktopApp, from: string, toColumn: string): Promise<void> {
  const [card, column] = await Promise.all([
    app.session.find(from),
    app.session.find(`[data-pipeline-column="${toColumn}"] .pipeline-column__cards`),
  ]);
  await app.session.performActions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: card, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: 60 },
        { type: 'pointerMove', duration: 80, origin: 'pointer', x: 15, y: 5 },
        { type: 'pointerMove', duration: 200, origin: column, x: 0, y: 0 },
        { type: 'pause', duration: 60 },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
  await app.session.releaseActions();
}

async function press(app: DesktopApp, key: string, shift = false): Promise<void> {
  const actions = [
    ...(shift ? [{ type: 'keyDown', value: KEY.shift }] : []),
    { type: 'keyDown', value: key },
    { type: 'keyUp', value: key },
    ...(shift ? [{ type: 'keyUp', value: KEY.shift }] : []),
  ];
  await app.session.performActions([{ type: 'key', id: 'keyboard', actions }]);
  await app.session.releaseActions();
}

async function focus(app: DesktopApp, css: string): Promise<void> {
  await app.session.execute('document.querySelector(arguments[0]).focus()', [css]);
}

const focusedLead = (app: DesktopApp) =>
  app.session.execute<string | null>(
    "const el = document.activeElement; return el?.dataset.leadId ? el.closest('[data-pipeline-column]').dataset.pipelineColumn + ':' + el.dataset.leadId : null",
  );

describe('pipeline board', () => {
  let app: DesktopApp;

  beforeAll(async () => {
    app = await launchDesktop();
    await app.session.waitFor('[data-nav-id=pipeline]');
  });

  afterAll(async () => {
    await app?.close();
  });

  beforeEach(async () => {
    const old = '2024-01-01T00:00:00.000Z';
    await putLeads(app, [
      { id: ANN, first: 'Ann', amount: 150_050, currency: 'EUR', due: '2020-03-01T11:00:00.000Z' },
      { id: BOB, first: 'Bob', amount: 10_000, currency: 'NOK', updated: old },
      {
        id: ACME,
        first: ' ',
        last: ' ',
        profile: 'b2b',
        company: 'Acme AS',
        consent: null,
        status: 'qualified',
        amount: 200_000,
        currency: 'EUR',
      },
      { id: CARL, first: 'Carl', status: 'won' },
      { id: DORA, first: 'Dora', consent: null, status: 'blocked' },
    ]);
  });

  it('draws the columns from the sidebar, drags a card and keeps the filters in the address', async () => {
    await app.session.click(await app.session.waitFor('[data-nav-id=pipeline]'));
    await app.session.until("return location.pathname === '/pipeline'");
    await openBoard(app);
    expect(await boardState(app)).toEqual({
      open: ['2', [ANN, BOB]],
      qualified: ['1', [ACME]],
      won: ['1', [CARL]],
      lost: ['0', []],
    });
    expect(
      await text(app, '[data-pipeline-column="open"] [data-testid=pipeline-column-sums]'),
    ).toMatch(/€1,500\.50 · NOK\s100\.00/);
    expect(await text(app, `${cardCss('qualified', ACME)} [data-testid=pipeline-card-name]`)).toBe(
      'Acme AS',
    );
    expect(
      await app.session.execute('return document.querySelector(arguments[0]).dataset.overdue', [
        `${cardCss('open', ANN)} [data-testid=pipeline-card-followup]`,
      ]),
    ).toBe('true');
    // Bob has not changed for more than 14 days.
    expect(
      await app.session.findAll(`${cardCss('open', BOB)} [data-testid=pipeline-card-stale]`),
    ).toHaveLength(1);
    expect(
      await app.session.findAll(`${cardCss('open', ANN)} [data-testid=pipeline-card-stale]`),
    ).toHaveLength(0);
    await app.screenshot('pipeline-board-dark');

    await drag(app, cardCss('open', BOB), 'won');
    await untilCardIn(app, 'won', BOB);
    await app.session.until(
      "return document.querySelector('[data-pipeline-column=won] [data-testid=pipeline-column-count]').textContent.trim() === '2'",
    );
    expect(await boardState(app)).toMatchObject({ open: ['1', [ANN]], won: ['2', [BOB, CARL]] });
    expect(await statusOf(app, BOB)).toMatchObject({ status: 'won' });
    expect(await historyOf(app, BOB)).toEqual(['lead_updated']);
    expect(await text(app, '[data-testid=pipeline-live]')).toBe('Bob Lee moved to Won.');

    // Filters go into the address and come back from it.
    await app.session.type(await app.session.find('#pipeline-filter-search'), 'ann');
    await app.session.until("return location.search === '?q=ann'");
    await app.session.until(
      "return document.querySelectorAll('[data-testid=pipeline-card]').length === 1",
    );
    await openBoard(app, '?quick=b2b&more=1');
    expect(
      await app.session.execute("return document.getElementById('pipeline-quick-filter').value"),
    ).toBe('b2b');
    expect(
      await app.session.execute(
        "return [...document.querySelectorAll('[data-pipeline-column]')].map((c) => c.dataset.pipelineColumn)",
      ),
    ).toEqual(['open', 'qualified', 'won', 'lost', 'archived', 'blocked']);
    expect((await boardState(app)).qualified).toEqual(['1', [ACME]]);
    expect((await boardState(app)).open).toEqual(['0', []]);
  });

  it('moves a card with the keyboard, asks for a reason for lost, and opens the detail', async () => {
    await openBoard(app);
    await focus(app, cardCss('won', CARL));
    expect(
      await app.session.execute(
        "return document.getElementById(document.activeElement.getAttribute('aria-describedby')).textContent",
      ),
    ).toContain('Shift+Left Arrow');
    await press(app, KEY.left, true);
    await untilCardIn(app, 'qualified', CARL);
    await app.session.until('return !!document.activeElement?.dataset.leadId');
    expect(await focusedLead(app)).toBe(`qualified:${CARL}`);
    expect(await text(app, '[data-testid=pipeline-live]')).toBe('Carl Lee moved to Qualified.');
    const carl = await select(
      app,
      'SELECT expected_value_currency AS c, expected_value_amount_minor AS a FROM leads WHERE id = $1',
      [CARL],
    );
    expect(carl[0]).toEqual({ c: 'NOK', a: 0 });

    // Arrows move the focus: down within the column, right across.
    await press(app, KEY.down);
    expect(await focusedLead(app)).toBe(`qualified:${ACME}`);
    await press(app, KEY.right);
    await press(app, KEY.right);
    expect(await focusedLead(app)).toBe(`qualified:${ACME}`);

    // Lost asks for a reason and refuses a blank one.
    await focus(app, cardCss('qualified', CARL));
    await press(app, KEY.right, true);
    await untilCardIn(app, 'won', CARL);
    await app.session.until('return document.activeElement?.dataset.leadId === arguments[0]', [
      CARL,
    ]);
    await press(app, KEY.right, true);
    await app.session.until(
      "return document.querySelector('[data-testid=pipeline-lost-dialog]').open",
    );
    await app.screenshot('pipeline-lost-dialog');
    await app.session.click(await app.session.find('[data-testid=pipeline-lost-confirm]'));
    await app.session.waitFor('[data-testid=pipeline-lost-error]');
    expect(await statusOf(app, CARL)).toMatchObject({ status: 'won' });
    await app.session.type(await app.session.find('#pipeline-lost-reason'), 'Chose a competitor');
    await press(app, KEY.enter);
    await untilCardIn(app, 'lost', CARL);
    expect(await statusOf(app, CARL)).toEqual({ status: 'lost', reason: 'Chose a competitor' });
    expect(await historyOf(app, CARL)).toEqual(['lead_updated', 'lead_updated', 'lead_updated']);

    // Enter opens the detail column beside the board.
    await focus(app, cardCss('lost', CARL));
    await press(app, KEY.enter);
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail-name]')?.textContent.trim() === 'Carl Lee'",
    );
    await app.session.waitFor('[data-testid=lead-browse]');
    await app.screenshot('pipeline-detail');
    await app.session.click(await app.session.find('[data-testid=pipeline-detail-close]'));
    await app.session.until("return !document.querySelector('[data-testid=pipeline-detail]')");
  });

  it('keeps a consumer without consent blocked and offers to open it', async () => {
    await openBoard(app, '?more=1');
    await focus(app, cardCss('blocked', DORA));
    await press(app, KEY.left, true);
    await app.session.waitFor('[data-testid=pipeline-notice][data-kind=held]');
    expect(await text(app, '[data-testid=pipeline-notice] .pipeline-view__notice-text')).toContain(
      'Dora Lee stays blocked',
    );
    expect(await statusOf(app, DORA)).toMatchObject({ status: 'blocked' });
    expect(await historyOf(app, DORA)).toEqual([]);
    expect((await boardState(app)).blocked).toEqual(['1', [DORA]]);
    await app.screenshot('pipeline-held');
    await app.session.click(await app.session.find('[data-testid=pipeline-notice-open]'));
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail-name]')?.textContent.trim() === 'Dora Lee'",
    );
    // Nothing may be dropped on "Blocked".
    await app.session.click(await app.session.find('[data-testid=pipeline-detail-close]'));
    await app.session.execute(
      "const board = document.querySelector('[data-testid=pipeline-board]'); board.scrollLeft = board.scrollWidth;",
    );
    await drag(app, cardCss('qualified', ACME), 'blocked');
    await app.session.waitFor('[data-testid=pipeline-notice][data-kind=blocked_target]');
    expect(await statusOf(app, ACME)).toMatchObject({ status: 'qualified' });
  });

  it('puts the card back and shows the error when the save fails', async () => {
    await openBoard(app);
    await sql(
      app,
      "CREATE TRIGGER refuse_move BEFORE UPDATE OF status ON leads WHEN OLD.id = '" +
        ANN +
        "' BEGIN SELECT RAISE(ABORT, 'the disk is on fire'); END",
    );
    try {
      await drag(app, cardCss('open', ANN), 'qualified');
      await app.session.waitFor('[data-testid=pipeline-notice][data-kind=failed]');
      expect(
        await text(app, '[data-testid=pipeline-notice] .pipeline-view__notice-text'),
      ).toContain('the disk is on fire');
      await untilCardIn(app, 'open', ANN);
      expect(await boardState(app)).toMatchObject({
        open: ['2', [ANN, BOB]],
        qualified: ['1', [ACME]],
      });
      expect(await statusOf(app, ANN)).toMatchObject({ status: 'open' });
      await app.screenshot('pipeline-failed-save');
    } finally {
      await sql(app, 'DROP TRIGGER refuse_move');
    }
  });

  it('looks finished in light theme, German and extra large text', async () => {
    await openBoard(app, '?more=1');
    const root = 'document.documentElement';
    const store = (id: string) =>
      `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('${id}')`;
    await app.session.execute(
      `${root}.dataset.quorvelTheme = 'light'; ${root}.dataset.quorvelTextScale = 'x-large'; ${store('localeSettings')}.setAppLocale('de');`,
    );
    await app.session.until(
      "return document.querySelector('[data-pipeline-column=won] h2').textContent.trim() === 'Gewonnen'",
    );
    await app.screenshot('pipeline-light-de-x-large');
    await app.session.execute(
      `${root}.dataset.quorvelTheme = 'dark'; ${root}.dataset.quorvelPalette = 'high-contrast'; ${root}.dataset.quorvelTextScale = 'normal'; ${store('localeSettings')}.setAppLocale('en');`,
    );
    await app.screenshot('pipeline-dark-high-contrast');
  });
});

describe('pipeline board in the browser preview', () => {
  let preview: Preview;

  beforeAll(async () => {
    preview = await launchPreview();
  });

  afterAll(async () => {
    await preview?.close();
  });

  it('says that the desktop app is needed and draws empty columns', async () => {
    const errors: string[] = [];
    preview.page.on('pageerror', (error) => errors.push(error.message));
    await preview.page.goto(`${preview.url}/pipeline?q=ann`);
    const banner = await preview.page.waitForSelector('[data-testid=pipeline-browser-preview]');
    expect(await banner?.textContent()).toContain('Use the desktop app to work with your leads.');
    await preview.page.waitForSelector('[data-pipeline-column=lost]');
    expect(
      await preview.page.$$eval('[data-testid=pipeline-column-count]', (counts) =>
        counts.map((count) => count.textContent?.trim()),
      ),
    ).toEqual(['0', '0', '0', '0']);
    expect(await preview.page.inputValue('#pipeline-filter-search')).toBe('ann');
    expect(errors).toEqual([]);
    await preview.screenshot('pipeline-preview');
  });
});
