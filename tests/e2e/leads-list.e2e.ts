// The leads page in the real app: filters, search debounce, selection, hidden contacts,
// columns with and without the premium interface, keyboard use, and screenshots.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchDesktop, type DesktopApp } from './support/desktop';
import { launchPreview } from './support/preview';
import type { ElementRef } from './support/webdriver';

const DB = 'sqlite:tradewisp.db';
const CONSENT = '2025-01-02T10:00:00.000Z';
const KEY = { tab: '\uE004', enter: '\uE007', down: '\uE015', up: '\uE013' };

interface Row {
  id: string;
  first?: string;
  last?: string;
  email?: string | null;
  status?: string;
  profile?: 'b2c' | 'b2b' | 'simple';
  companyId?: string | null;
  companyName?: string | null;
  contactId?: string | null;
  due?: string | null;
}

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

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
      'INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, lead_profile, ' +
        'company_id, company_display_name, primary_contact_id, gdpr_consent_at, next_followup_due_at, ' +
        'created_at, updated_at) VALUES ($1, $2, $3, $4, NULL, $5, $6, $7, $8, $9, $10, $11, $12, $13, $13)',
      [
        row.id,
        row.first ?? 'Ann',
        row.last ?? 'Lee',
        row.email ?? null,
        row.status ?? 'open',
        'private',
        row.profile ?? 'b2c',
        row.companyId ?? null,
        row.companyName ?? null,
        row.contactId ?? null,
        CONSENT,
        row.due ?? null,
        '2025-01-01T00:00:00.000Z',
      ],
    );
  }
}

/** Runs `body` with `store` bound to the page's localLeads store. */
const withStore = (body: string) =>
  `const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localLeads'); ${body}`;

/** Waits until the table has drawn what the page read on its own. */
async function listDrawn(app: DesktopApp): Promise<void> {
  await app.session.until(
    "const table = document.querySelector('[data-testid=leads-table]'); return !!table && table.getAttribute('aria-busy') === 'false' && (table.querySelector('.leads-table__row:not(.leads-table__row--pending)') !== null || table.querySelector('[data-testid=leads-empty]') !== null);",
  );
}

/** Opens the leads page (from the dashboard when it is open already), so it reads the seeded leads. */
async function openLeads(app: DesktopApp): Promise<void> {
  const onLeads = await app.session.execute<boolean>("return location.pathname === '/leads'");
  if (onLeads) {
    await app.session.click(await app.session.waitFor('[data-nav-id=dashboard]'));
    await app.session.until("return location.pathname === '/'");
  }
  await app.session.click(await app.session.waitFor('[data-nav-id=leads]'));
  await app.session.waitFor('[data-testid=leads-table]');
  await listDrawn(app);
}

const rowNames = (app: DesktopApp) =>
  app.session.execute<string[]>(
    "return [...document.querySelectorAll('.leads-table__name-main')].map((cell) => cell.textContent.trim())",
  );

const headerTexts = (app: DesktopApp) =>
  app.session.execute<string[]>(
    "return [...document.querySelectorAll('[data-testid=leads-table] thead th')].map((cell) => cell.textContent.trim())",
  );

const activeElement = (app: DesktopApp) =>
  app.session.execute<ElementRef>('return document.activeElement');

const activeId = (app: DesktopApp) =>
  app.session.execute<string>(
    "return document.activeElement?.id || document.activeElement?.dataset.testid || ''",
  );

async function press(app: DesktopApp, key: string): Promise<void> {
  await app.session.type(await activeElement(app), key);
}

async function selectOption(app: DesktopApp, css: string, value: string): Promise<void> {
  await app.session.execute(
    "const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event('change', { bubbles: true }));",
    [css, value],
  );
}

async function settle(app: DesktopApp): Promise<void> {
  await app.session.until(withStore('return !store.loading'));
  await app.session.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
  );
}

describe('leads list in the desktop app', () => {
  let app: DesktopApp;

  beforeAll(async () => {
    app = await launchDesktop();
    await app.session.waitFor('[data-nav-id=leads]');
  });

  afterAll(async () => {
    await app?.close();
  });

  beforeEach(async () => {
    await app.session.execute(
      withStore(
        "if (store) { store.selectLead(null); store.filter = { status: 'all', visibility: 'all', search: '', quickFilter: 'all', followupListHideDueOlderThanDays: store.filter.followupListHideDueOlderThanDays }; }",
      ),
    );
  });

  it('applies one search after a burst of keystrokes, other filters at once', async () => {
    await putLeads(app, [
      { id: uuid(1), first: 'Ann' },
      { id: uuid(2), first: 'Annika' },
      { id: uuid(3), first: 'Ola' },
      { id: uuid(4), first: 'Nils', status: 'won' },
    ]);
    await openLeads(app);
    expect((await rowNames(app)).sort()).toEqual(['Ann Lee', 'Annika Lee', 'Nils Lee', 'Ola Lee']);

    // Count the refreshes the store runs.
    await app.session.execute(
      withStore(
        "window.__refreshes = 0; store.$onAction(({ name }) => { if (name === 'refresh') window.__refreshes += 1; });",
      ),
    );
    // Three keystrokes in one burst: typed from the page itself, so that a loaded machine
    // cannot stretch the gaps between them past the typing pause.
    await app.session.execute(
      `const field = document.getElementById('leads-filter-search');
       field.focus();
       for (const text of ['a', 'an', 'ann']) {
         field.value = text;
         field.dispatchEvent(new InputEvent('input', { bubbles: true, data: text.slice(-1), inputType: 'insertText' }));
       }`,
    );
    await app.session.until(withStore('return store.filter.search === "ann"'));
    await new Promise((resolve) => setTimeout(resolve, 800));
    await settle(app);
    expect(await app.session.execute('return window.__refreshes')).toBe(1);
    expect((await rowNames(app)).sort()).toEqual(['Ann Lee', 'Annika Lee']);

    // The status change refreshes at once: the refresh has started before a zero-delay timer runs.
    expect(
      await app.session.executeAsync(
        `const done = arguments[0];
         const el = document.getElementById('leads-filter-status');
         el.value = 'won';
         el.dispatchEvent(new Event('change', { bubbles: true }));
         setTimeout(() => done(window.__refreshes), 0);`,
      ),
    ).toBe(2);
    await settle(app);
    expect(await rowNames(app)).toEqual([]);
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=leads-empty]').getAttribute('colspan')",
      ),
    ).toBe('6');
  });

  it('clears the selection when a filter excludes the selected lead', async () => {
    await putLeads(app, [
      { id: uuid(1), first: 'Ann' },
      { id: uuid(2), first: 'Ola', status: 'won' },
    ]);
    await openLeads(app);
    await app.session.click(
      await app.session.find(`[data-lead-id="${uuid(1)}"] .leads-table__name-main`),
    );
    expect(await app.session.text(await app.session.find('[data-testid=lead-detail-name]'))).toBe(
      'Ann Lee',
    );
    await selectOption(app, '#leads-filter-status', 'won');
    await settle(app);
    expect(await rowNames(app)).toEqual(['Ola Lee']);
    expect(await app.session.execute(withStore('return store.selectedId'))).toBeNull();
    expect(await app.session.text(await app.session.find('[data-testid=lead-detail-empty]'))).toBe(
      'Select a row to see details.',
    );
  });

  it('lists a business lead’s contact only after the business lead is deleted', async () => {
    await putLeads(app, [
      { id: uuid(1), first: 'Per', last: 'Berg', email: 'per@example.com' },
      {
        id: uuid(2),
        first: '',
        last: '',
        profile: 'b2b',
        companyId: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
        contactId: uuid(1),
      },
      { id: uuid(3), first: 'Kari', profile: 'b2b' },
    ]);
    await openLeads(app);
    expect((await rowNames(app)).sort()).toEqual(['3f2504e0…3301', 'Kari Lee']);
    const businessRow = `[data-lead-id="${uuid(2)}"]`;
    expect(
      await app.session.execute(
        `return document.querySelector('${businessRow} [data-testid=leads-contact-person]').textContent.trim()`,
      ),
    ).toBe('Per Berg');
    expect(
      await app.session.execute(
        `return document.querySelector('${businessRow}').textContent.includes('per@example.com')`,
      ),
    ).toBe(true);

    await app.session.executeAsync(
      withStore(
        `const done = arguments[arguments.length - 1]; store.removeLead('${uuid(2)}').then(done);`,
      ),
    );
    await settle(app);
    expect((await rowNames(app)).sort()).toEqual(['Kari Lee', 'Per Berg']);
  });

  it('is used with the keyboard: Tab through the filter bar into the table, arrows and Enter', async () => {
    await putLeads(app, [
      { id: uuid(1), first: 'Ann', due: '2030-01-01T12:00:00.000Z' },
      { id: uuid(2), first: 'Ola', due: '2030-01-02T12:00:00.000Z' },
      { id: uuid(3), first: 'Kari', due: '2030-01-03T12:00:00.000Z' },
    ]);
    await openLeads(app);
    await app.session.execute("document.getElementById('leads-filter-status').focus()");
    const order = [await activeId(app)];
    for (let step = 0; step < 5; step += 1) {
      await press(app, KEY.tab);
      order.push(await activeId(app));
    }
    expect(order.slice(0, 5)).toEqual([
      'leads-filter-status',
      'leads-filter-visibility',
      'leads-filter-search',
      'leads-quick-filter',
      'leads-new-lead',
    ]);
    expect(order[5]).toMatch(/^leads-table-/);
    await press(app, KEY.down);
    await press(app, KEY.down);
    await press(app, KEY.up);
    await press(app, KEY.enter);
    expect(await app.session.execute(withStore('return store.selectedLead?.firstName'))).toBe(
      'Ola',
    );
    // The active row is marked while the table has keyboard focus.
    expect(
      await app.session.execute(
        "const row = document.querySelector('.leads-table__row--active td'); return getComputedStyle(row).boxShadow",
      ),
    ).toMatch(/inset/);
    await app.screenshot('leads-keyboard-focus');
  });

  it('a click on a row after scrolling selects that row and leaves the list where it is', async () => {
    await sql(app, 'DELETE FROM leads');
    await sql(
      app,
      'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) ' +
        'INSERT INTO leads (id, first_name, last_name, status, visibility, lead_profile, ' +
        'gdpr_consent_at, created_at, updated_at) ' +
        "SELECT printf('00000000-0000-4000-8000-%012d', i), printf('Person%03d', i), 'Lee', " +
        "'open', 'private', 'b2c', $1, '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z' FROM n",
      [CONSENT],
    );
    await openLeads(app);
    await settle(app);
    const cells = await app.session.findAll('.leads-table__row td:nth-child(2)');
    await app.session.click(cells[2]!);
    const first = await app.session.execute<string>(withStore('return store.selectedLead?.id'));
    // Focus leaves the table, then the list is scrolled far from the selected row.
    await app.session.click(await app.session.find('h1'));
    await app.session.execute(
      "document.querySelector('[data-testid=leads-table-scroller]').scrollTop = 6000",
    );
    await settle(app);
    const target = await app.session.execute<ElementRef>(
      "const box = document.querySelector('[data-testid=leads-table-scroller]').getBoundingClientRect(); " +
        'return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2).closest("tr").cells[1]',
    );
    const targetId = await app.session.execute<string>(
      "return arguments[0].closest('tr').dataset.leadId",
      [target],
    );
    await app.session.click(target);
    await settle(app);
    expect(targetId).not.toBe(first);
    expect(await app.session.execute(withStore('return store.selectedLead?.id'))).toBe(targetId);
    expect(
      await app.session.execute<number>(
        "return document.querySelector('[data-testid=leads-table-scroller]').scrollTop",
      ),
    ).toBeGreaterThan(5000);
  });

  it('shows the visibility column and "Team" only with the premium interface', async () => {
    await putLeads(app, [{ id: uuid(1), first: 'Ann' }]);
    await openLeads(app);
    expect(await headerTexts(app)).toEqual([
      '',
      'Name',
      'Email',
      'Phone',
      'Status',
      'Next follow-up',
    ]);
    const pinia = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s";
    await app.session.execute(
      `${pinia}.get('featureFlags').setFlag('premium', true);
       ${pinia}.get('authSession').$patch({ token: 't', tenantId: '11111111-2222-4333-8444-555555555555', userId: '66666666-7777-4888-9999-aaaaaaaaaaaa', email: 'ann@example.com' });`,
    );
    await app.session.until(
      "return document.querySelectorAll('[data-testid=leads-table] thead th').length === 7",
    );
    expect(await headerTexts(app)).toContain('Visibility');
    await selectOption(app, '#leads-filter-visibility', 'team');
    await settle(app);
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=leads-empty]').getAttribute('colspan')",
      ),
    ).toBe('7');
    await app.session
      .execute(`${pinia}.get('authSession').$patch({ token: null, tenantId: null, userId: null, email: null });
       ${pinia}.get('featureFlags').clearFlag('premium');`);
    await app.session.until(
      "return document.querySelectorAll('[data-testid=leads-table] thead th').length === 6",
    );
    expect(await app.session.execute(withStore('return store.filter.visibility'))).toBe('all');
    expect(
      await app.session.execute(
        "return [...document.querySelectorAll('#leads-filter-visibility option')].map((o) => o.value)",
      ),
    ).toEqual(['all', 'private']);
  });

  it('looks right in both themes, a palette and extra large text', async () => {
    const statuses = ['open', 'qualified', 'won', 'lost', 'archived', 'blocked'];
    await putLeads(app, [
      ...statuses.map((status, index) => ({
        id: uuid(10 + index),
        first: ['Ann', 'Ola', 'Kari', 'Lars', 'Ingrid', 'Jonas'][index],
        last: index === 2 ? 'Johansen-Strand-Bakke-Lund-Moen-Hansen-Nordmann' : 'Lee',
        email: `person${index}@example.com`,
        status,
        profile: status === 'blocked' ? ('b2c' as const) : ('b2c' as const),
        due: index % 2 === 0 ? `2030-0${index + 1}-1${index}T12:00:00.000Z` : null,
      })),
      {
        id: uuid(30),
        first: 'Per',
        profile: 'b2b',
        companyId: 'c-1',
        companyName: 'Fjord Logistics AS',
        email: 'sales@fjord.example',
        status: 'qualified',
      },
    ]);
    await openLeads(app);
    await app.session.click(
      await app.session.find(`[data-lead-id="${uuid(11)}"] .leads-table__name-main`),
    );
    const root = 'document.documentElement';
    const looks: Array<[string, string]> = [
      [
        'leads-dark',
        `${root}.dataset.quorvelTheme = 'dark'; delete ${root}.dataset.quorvelPalette; delete ${root}.dataset.quorvelTextScale;`,
      ],
      ['leads-light', `${root}.dataset.quorvelTheme = 'light';`],
      ['leads-light-tritanopia', `${root}.dataset.quorvelPalette = 'tritanopia';`],
      [
        'leads-dark-high-contrast-x-large',
        `${root}.dataset.quorvelTheme = 'dark'; ${root}.dataset.quorvelPalette = 'high-contrast'; ${root}.dataset.quorvelTextScale = 'x-large';`,
      ],
    ];
    for (const [name, script] of looks) {
      await app.session.execute(script);
      await settle(app);
      await app.screenshot(name);
    }
    const locale = (code: string) =>
      app.session.execute(
        `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localeSettings').setAppLocale('${code}')`,
      );
    await app.session.execute(
      `${root}.dataset.quorvelTheme = 'light'; delete ${root}.dataset.quorvelPalette; delete ${root}.dataset.quorvelTextScale;`,
    );
    await locale('de');
    await settle(app);
    await app.screenshot('leads-light-german');
    await locale('en');
    await settle(app);
    // The name of a long row ends in an ellipsis instead of wrapping.
    expect(
      await app.session.execute(
        `const cell = document.querySelector('[data-lead-id="${uuid(12)}"] .leads-table__name-main');
         return [getComputedStyle(cell).textOverflow, cell.scrollWidth > cell.clientWidth];`,
      ),
    ).toEqual(['ellipsis', true]);
    await app.session.execute(
      `delete ${root}.dataset.quorvelPalette; delete ${root}.dataset.quorvelTextScale;`,
    );
  });
});

describe('leads page in the browser preview', () => {
  it('says the local database is missing and shows the empty table', async () => {
    const preview = await launchPreview();
    try {
      await preview.page.goto(`${preview.url}/leads`);
      await preview.page.locator('[data-testid=leads-browser-preview]').waitFor();
      expect(
        await preview.page.locator('[data-testid=leads-browser-preview]').textContent(),
      ).toContain('Local database is not available in the browser.');
      await preview.page.locator('[data-testid=leads-empty]').waitFor();
      expect(await preview.page.locator('[data-testid=leads-empty]').getAttribute('colspan')).toBe(
        '6',
      );
      expect(await preview.page.locator('[data-testid=leads-db-error]').count()).toBe(0);
      await preview.screenshot('leads-browser-preview');
    } finally {
      await preview.close();
    }
  });
});
