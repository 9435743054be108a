// The command palette and the keyboard shortcuts in the real app, among 10 000 leads.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, type DesktopApp } from './support/desktop';

describe('command palette and shortcuts', () => {
  let app: DesktopApp;
  const keys = (...values: string[]) =>
    app.session.performActions([
      {
        type: 'key',
        id: 'keyboard',
        actions: values.flatMap((value) =>
          value.startsWith('ctrl+')
            ? [
                { type: 'keyDown', value: '\uE009' },
                { type: 'keyDown', value: value.slice(5) },
                { type: 'keyUp', value: value.slice(5) },
                { type: 'keyUp', value: '\uE009' },
              ]
            : [...value].flatMap((character) => [
                { type: 'keyDown', value: character },
                { type: 'keyUp', value: character },
              ]),
        ),
      },
    ]);
  const ARROW_DOWN = '\uE015';
  const ENTER = '\uE007';
  const ESCAPE = '\uE00C';

  beforeAll(async () => {
    app = await launchDesktop();
    // 10 000 leads, one of them the one to find.
    const seeded = await app.invoke('plugin:sql|execute', {
      db: 'sqlite:tradewisp.db',
      query:
        'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) ' +
        'INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, lead_profile, gdpr_consent_at, created_at, updated_at) ' +
        "SELECT 'seed-' || i, 'Person' || i, 'Example', 'p' || i || '@example.com', '+47 ' || (10000000 + i), 'open', 'private', 'b2c', " +
        "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z' FROM n",
      values: [],
    });
    expect(seeded.ok, seeded.error).toBe(true);
    const target = await app.invoke('plugin:sql|execute', {
      db: 'sqlite:tradewisp.db',
      query:
        "INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, lead_profile, company_display_name, gdpr_consent_at, created_at, updated_at) VALUES ('lead-zora', 'Zora', 'Quist', 'zora@quist.no', '+47 555 12 345', 'open', 'private', 'b2c', NULL, $1, $1, $1)",
      values: ['2025-01-01T00:00:00.000Z'],
    });
    expect(target.ok, target.error).toBe(true);
  });

  afterAll(async () => {
    await app?.close();
  });

  it('finds a lead among 10 000 and opens it by keyboard alone; Escape returns the focus', async () => {
    await app.session.navigate('quorvel://localhost/');
    await app.ready();
    await app.session.waitFor('[data-nav-id=leads]');
    await app.session.execute("document.querySelector('[data-nav-id=leads]').focus()");
    await keys('ctrl+k');
    await app.session.waitFor('[data-testid=command-palette]');
    // Escape closes and gives the focus back.
    await keys(ESCAPE);
    await app.session.until("return !document.querySelector('[data-testid=command-palette]')");
    expect(await app.session.execute<string>('return document.activeElement?.dataset.navId')).toBe(
      'leads',
    );

    await keys('ctrl+k');
    await app.session.until("return document.activeElement?.dataset.testid === 'palette-input'");
    await keys('quist');
    await app.session.until(
      "return [...document.querySelectorAll('[data-testid=palette-option][data-kind=lead]')].some((o) => o.textContent.includes('Zora Quist'))",
    );
    for (const theme of ['dark', 'light']) {
      await app.session.execute(
        `document.documentElement.setAttribute('data-quorvel-theme', '${theme}')`,
      );
      await app.screenshot(`palette-${theme}`);
    }
    // The lead is the only match: below the commands that match nothing, it is the first option.
    const kinds = await app.session.execute<string[]>(
      "return [...document.querySelectorAll('[data-testid=palette-option]')].map((o) => o.dataset.kind)",
    );
    expect(kinds).toEqual(['lead']);
    await keys(ENTER);
    await app.session.until("return location.pathname === '/leads'");
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail-name]')?.textContent.includes('Zora Quist')",
      [],
      20000,
    );
  });

  it('runs a command from the palette with the arrow keys', async () => {
    await app.session.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localeSettings').setAppLocale('de')",
    );
    await keys('ctrl+k');
    await app.session.waitFor('[data-testid=palette-input]');
    await keys('zu');
    await app.session.until(
      "return document.querySelectorAll('[data-testid=palette-option][data-kind=command]').length >= 3",
    );
    const labels = await app.session.execute<string[]>(
      "return [...document.querySelectorAll('[data-testid=palette-option]')].map((o) => o.textContent.trim())",
    );
    expect(labels[0].startsWith('Zum Dashboard')).toBe(true);
    await app.screenshot('palette-commands-de');
    await app.session.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localeSettings').setAppLocale('en')",
    );
    await keys(ARROW_DOWN, ENTER);
    await app.session.until("return location.pathname === '/leads'");
  });

  it('shortcuts switch views, not while typing in a field; "?" lists them', async () => {
    await app.session.execute('document.activeElement?.blur()');
    await keys('ctrl+1');
    await app.session.until("return location.pathname === '/'");
    await keys('ctrl+4');
    await app.session.until("return location.pathname === '/settings'");
    await keys('ctrl+2');
    await app.session.until("return location.pathname === '/leads'");
    await keys('ctrl+f');
    await app.session.until("return document.activeElement?.id === 'leads-filter-search'");
    // Typing in the search field: neither "?" nor Ctrl+1 does anything.
    await keys('?', 'ctrl+1');
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(await app.session.execute<string>('return location.pathname')).toBe('/leads');
    expect(
      await app.session.execute(
        'return !!document.querySelector("[data-testid=shortcuts-dialog]")',
      ),
    ).toBe(false);
    await app.session.execute('document.activeElement.blur()');
    await keys('?');
    await app.session.waitFor('[data-testid=shortcuts-dialog]');
    const rows = await app.session.execute<string[]>(
      "return [...document.querySelectorAll('[data-testid=shortcuts-dialog] kbd')].map((k) => k.textContent)",
    );
    const hasPipeline = await app.session.execute<boolean>(
      "return document.querySelector('#app').__vue_app__.config.globalProperties.$router.hasRoute('pipeline')",
    );
    expect(rows).toEqual(
      ['Ctrl+K', 'Ctrl+N', 'Ctrl+F', 'Ctrl+1', 'Ctrl+2', 'Ctrl+3', 'Ctrl+4', '?', 'Esc'].filter(
        (keys) => keys !== 'Ctrl+3' || hasPipeline,
      ),
    );
    await app.screenshot('shortcuts-dialog');
    await keys(ESCAPE);
    await app.session.until("return !document.querySelector('[data-testid=shortcuts-dialog]')");
  });
});
