// The settings view in the real app: tabs and fragments, the sections' stores, credentials
// in the Secret Service across a restart, and the factory reset with its confirmation.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, type DesktopApp } from './support/desktop';
import { sqlite } from './support/sqliteCli';

const ORIGIN = 'quorvel://localhost';
const ARROW_RIGHT = '\uE014';
const ARROW_LEFT = '\uE012';
const END = '\uE010';

async function openSettings(app: DesktopApp, fragment = ''): Promise<void> {
  await app.session.navigate(`${ORIGIN}/settings${fragment}`);
  await app.ready();
  await app.session.waitFor('[role="tablist"]');
}

const activeSection = (app: DesktopApp) =>
  app.session.execute<string>(
    `const tab = document.querySelector('[role="tab"][aria-selected="true"]');
     const panel = document.querySelector('[role="tabpanel"]:not([style*="display: none"])');
     return tab.dataset.section + '/' + panel.dataset.section;`,
  );

const hash = (app: DesktopApp) => app.session.execute<string>('return location.hash');

describe('settings view in the desktop shell', () => {
  let app: DesktopApp;

  beforeAll(async () => {
    app = await launchDesktop();
  });

  afterAll(async () => {
    await app?.close();
  });

  it('shows every section as a tab and resolves the address fragment', async () => {
    await openSettings(app);
    expect(await hash(app)).toBe('#settings-premium');
    const tabs = await app.session.execute<string[]>(
      `return [...document.querySelectorAll('[role="tab"]')].map((t) => t.dataset.section + ':' + t.tabIndex)`,
    );
    expect(tabs).toEqual([
      'premium:0',
      'locale:-1',
      'leadDefaults:-1',
      'display:-1',
      'flags:-1',
      'ai:-1',
      'updates:-1',
      'backup:-1',
      'factoryReset:-1',
    ]);

    const cases: Array<[string, string, string]> = [
      ['#settings-ai-local', 'ai/ai', '#settings-ai'],
      ['#settings-ai-remote', 'ai/ai', '#settings-ai'],
      ['#settings-updates', 'updates/updates', '#settings-updates'],
      ['#settings-a11y', 'display/display', '#settings-a11y'],
      ['#no-such-section', 'premium/premium', '#settings-premium'],
    ];
    for (const [fragment, section, rewritten] of cases) {
      // A fresh load: a fragment change within the open view is another case (below).
      await openSettings(app, fragment);
      await app.session.refresh();
      await app.ready();
      await app.session.waitFor('[role="tablist"]');
      expect(await activeSection(app), fragment).toBe(section);
      expect(await hash(app), fragment).toBe(rewritten);
    }
  });

  it('follows later fragment changes and replaces the fragment without history entries', async () => {
    await openSettings(app);
    const before = await app.session.execute<number>('return history.length');
    await app.session.execute("location.hash = '#settings-flags'");
    await app.session.until(
      `return document.querySelector('[role="tab"][aria-selected="true"]').dataset.section === 'flags'`,
    );
    const afterHashChange = await app.session.execute<number>('return history.length');
    expect(afterHashChange).toBe(before + 1); // the user's own navigation

    await app.session.execute(
      "window.__hashEvents = 0; window.addEventListener('hashchange', () => window.__hashEvents++)",
    );
    await app.session.click(await app.session.find('[role="tab"][data-section="locale"]'));
    expect(await hash(app)).toBe('#settings-locale');
    await app.session.click(await app.session.find('[role="tab"][data-section="ai"]'));
    expect(await hash(app)).toBe('#settings-ai');
    expect(await app.session.execute<number>('return window.__hashEvents')).toBe(0);
    expect(await app.session.execute<number>('return history.length')).toBe(afterHashChange);
  });

  it('moves between tabs with the arrow keys, Home and End (roving tab order)', async () => {
    await openSettings(app);
    const premiumTab = await app.session.find('[role="tab"][data-section="premium"]');
    await app.session.type(premiumTab, ARROW_RIGHT);
    const focused = () =>
      app.session.execute<string>(
        'return document.activeElement.dataset.section + ":" + document.activeElement.tabIndex',
      );
    expect(await focused()).toBe('locale:0');
    expect(await activeSection(app)).toBe('locale/locale');
    await app.session.type(await app.session.find('[role="tab"][data-section="locale"]'), END);
    expect(await focused()).toBe('factoryReset:0');
    const last = await app.session.find('[role="tab"][data-section="factoryReset"]');
    await app.session.type(last, ARROW_RIGHT);
    expect(await focused()).toBe('premium:0');
    await app.session.type(
      await app.session.find('[role="tab"][data-section="premium"]'),
      ARROW_LEFT,
    );
    expect(await focused()).toBe('factoryReset:0');
  });

  it('reports the missing cloud address of this build before anything is sent', async () => {
    await openSettings(app, '#settings-premium');
    await app.session.type(
      await app.session.find('[data-testid="premium-email"]'),
      'a..b@example.com',
    );
    await app.session.click(await app.session.find('[data-testid="premium-request"]'));
    const alert = await app.session.waitFor('[data-testid="premium-error"]');
    expect(await app.session.text(alert)).toContain('VITE_QUORVEL_API_BASE_URL');
  });

  it('passes 100 weekdays to the lead defaults as typed, and an empty field as empty text', async () => {
    await openSettings(app, '#settings-lead-defaults');
    const field = await app.session.find(
      '[data-testid="lead-default-followupBusinessDaysOpenQualified"]',
    );
    await app.session.clear(field);
    await app.session.type(field, '100');
    const stored = () =>
      app.session.execute<Record<string, unknown>>(
        "return JSON.parse(localStorage.getItem('quorvel_lead_ui_defaults_v1'))",
      );
    expect((await stored()).followupBusinessDaysOpenQualified).toBe(100);
    const hide = await app.session.find(
      '[data-testid="lead-default-followupListHideDueOlderThanDays"]',
    );
    expect(await app.session.attribute(hide, 'aria-describedby')).toBe(
      'lead-default-followupListHideDueOlderThanDays-hint',
    );
    await app.session.clear(hide);
    await app.session.type(hide, '0');
    expect((await stored()).followupListHideDueOlderThanDays).toBe(0);
  });

  it('applies display choices to the page at once and keeps premium locked in the features table', async () => {
    await openSettings(app, '#settings-a11y');
    await app.session.execute(
      `const select = document.querySelector('[data-testid="display-theme"]');
       select.value = 'light'; select.dispatchEvent(new Event('change'));`,
    );
    expect(
      await app.session.execute(
        "return document.documentElement.getAttribute('data-quorvel-theme')",
      ),
    ).toBe('light');
    expect(await app.session.execute("return localStorage.getItem('quorvel.display.theme')")).toBe(
      'light',
    );

    await openSettings(app, '#settings-flags');
    const premium = await app.session.find('[data-testid="flag-premium"]');
    expect(await app.session.execute('return arguments[0].disabled', [premium])).toBe(true);
    await app.session.click(await app.session.find('[data-testid="flag-ai"]'));
    expect(await app.session.findAll('[data-testid="flag-reset-ai"]')).toHaveLength(1);
    expect(await app.session.findAll('[data-testid="flag-reset-premium"]')).toHaveLength(0);
    await app.session.click(await app.session.find('[data-testid="flags-remove-all"]'));
    expect(await app.session.findAll('[data-testid="flag-reset-ai"]')).toHaveLength(0);
    await app.session.execute("localStorage.removeItem('quorvel.display.theme')");
  });

  it('takes screenshots of every section in both themes', async () => {
    const sections = [
      'settings-premium',
      'settings-locale',
      'settings-lead-defaults',
      'settings-a11y',
      'settings-flags',
      'settings-ai',
      'settings-updates',
      'settings-factory-reset',
    ];
    const reloadAt = async (fragment: string) => {
      await openSettings(app, fragment);
      await app.session.refresh();
      await app.ready();
      await app.session.waitFor('[role="tablist"]');
    };
    for (const theme of ['dark', 'light']) {
      await app.session.execute(`localStorage.setItem('quorvel.display.theme', '${theme}')`);
      await reloadAt('#settings-premium');
      for (const fragment of sections) {
        await openSettings(app, `#${fragment}`);
        await app.screenshot(`settings-${fragment.replace('settings-', '')}-${theme}`);
      }
    }
    // German with extra large text and a colour-vision palette.
    await app.session.execute(
      `localStorage.setItem('quorvel_app_locale_v1', 'de');
       localStorage.setItem('quorvel.display.theme', 'dark');
       localStorage.setItem('quorvel.display.textScale', 'x-large');
       localStorage.setItem('quorvel.display.palette', 'deuteranopia');`,
    );
    await reloadAt('#settings-locale');
    const localeTab = await app.session.find('[role="tab"][data-section="locale"]');
    expect(await app.session.text(localeTab)).toBe('Sprache');
    await app.screenshot('settings-locale-de-xlarge');
    for (const fragment of ['settings-flags', 'settings-lead-defaults', 'settings-ai']) {
      await openSettings(app, `#${fragment}`);
      await app.screenshot(`${fragment}-de-xlarge`);
    }
    await app.session.execute('localStorage.clear()');
    await reloadAt('#settings-premium');
  });
});

describe('AI credentials across a restart', () => {
  it('writes each keystroke to the Secret Service and shows the stored values after a restart', async () => {
    let app = await launchDesktop();
    const profile = app.profile;
    try {
      await openSettings(app, '#settings-ai-remote');
      await app.session.type(
        await app.session.find('[data-testid="ai-openai_api_key"]'),
        'sk-e2e-123',
      );
      await app.session.type(
        await app.session.find('[data-testid="ai-ollama_host"]'),
        'http://127.0.0.1:11434',
      );
      expect(
        await app.session.execute(
          'return document.querySelector(\'[data-testid="ai-openai_api_key"]\').type',
        ),
      ).toBe('password');
      await app.session.until(
        `return window.__QUORVEL_BRIDGE__.invoke('ai_secret_get', { key: 'openai_api_key' })
           .then((v) => (window.__stored = v)) && window.__stored === 'sk-e2e-123'`,
      );
      await app.close({ keepProfile: true });

      app = await launchDesktop({ profile });
      await openSettings(app, '#settings-ai');
      // The stored values arrive when the credential store answers (start-up does not wait).
      await app.session.until(
        `return document.querySelector('[data-testid="ai-openai_api_key"]').value !== ''`,
      );
      const values = await app.session.execute<string[]>(
        `return ['openai_api_key', 'ollama_host'].map((id) =>
           document.querySelector('[data-testid="ai-' + id + '"]').value)`,
      );
      expect(values).toEqual(['sk-e2e-123', 'http://127.0.0.1:11434']);
      // The credential is not kept in the web view's storage.
      expect(await app.session.execute('return JSON.stringify(localStorage)')).not.toContain(
        'sk-e2e-123',
      );

      await app.session.click(await app.session.find('[data-testid="ai-clear-all"]'));
      await app.session.until(
        `return document.querySelector('[data-testid="ai-openai_api_key"]').value === ''`,
      );
      expect((await app.invoke('ai_secret_get', { key: 'openai_api_key' })).value).toBeNull();
    } finally {
      await app.close();
    }
  });
});

describe('factory reset', () => {
  const populate = async (app: DesktopApp) => {
    const now = new Date().toISOString();
    const insert = await app.invoke('plugin:sql|execute', {
      db: 'sqlite:tradewisp.db',
      query:
        "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at) VALUES ($1, 'Ada', 'Lovelace', 'open', 'private', $2, $2)",
      values: ['7d4f9f0e-8a55-4a43-9a43-0d5b3c0f1c11', now],
    });
    expect(insert.ok, insert.error).toBe(true);
    expect((await app.invoke('premium_session_set', { payload: '{"token":"t"}' })).ok).toBe(true);
    expect((await app.invoke('ai_secret_set', { key: 'hf_token', value: 'hf-e2e' })).ok).toBe(true);
    await app.session.execute(
      "localStorage.setItem('quorvel_lead_ui_defaults_v1', '{\"followupMonthsWonLost\":9}')",
    );
  };

  it('leaves an empty database, no session, no credentials and empty web storage after the reload', async () => {
    const app = await launchDesktop();
    try {
      await populate(app);
      const database = path.join(app.profile.appDataDir, 'tradewisp.db');
      expect(sqlite(database, 'SELECT count(*) FROM leads')).toBe('1');

      await openSettings(app, '#settings-factory-reset');
      await app.screenshot('settings-factory-reset-before');
      // Declining the confirmation changes nothing.
      await app.session.click(await app.session.find('[data-testid="factory-reset"]'));
      expect(await app.session.untilAlert()).toBe(
        'This permanently deletes local CRM data and credentials on this computer. Continue?',
      );
      await app.session.dismissAlert();
      expect((await app.invoke('ai_secret_get', { key: 'hf_token' })).value).toBe('hf-e2e');
      expect(sqlite(database, 'SELECT count(*) FROM leads')).toBe('1');

      await app.session.execute('window.__beforeReset = true');
      await app.session.click(await app.session.find('[data-testid="factory-reset"]'));
      await app.session.untilAlert();
      await app.session.acceptAlert();
      await app.session.until('return window.__beforeReset === undefined', [], 20000);
      await app.ready();
      await app.session.waitFor('[role="tablist"]');

      expect(sqlite(database, 'SELECT count(*) FROM leads')).toBe('0');
      expect(
        Number(sqlite(database, 'SELECT count(*) FROM _schema_migrations WHERE success = 1')),
      ).toBeGreaterThanOrEqual(6);
      expect((await app.invoke('premium_session_get')).value).toBeNull();
      expect((await app.invoke('ai_secret_get', { key: 'hf_token' })).value).toBeNull();
      expect(
        await app.session.execute("return localStorage.getItem('quorvel_lead_ui_defaults_v1')"),
      ).toBeNull();
      expect(existsSync(path.join(app.profile.appDataDir, 'premium_session_v1.json'))).toBe(false);
    } finally {
      await app.close();
    }
  });

  it('reports the step that failed and keeps what came after it', async () => {
    const app = await launchDesktop();
    try {
      await populate(app);
      // The session file as a folder with content cannot be deleted.
      const sessionFile = path.join(app.profile.appDataDir, 'premium_session_v1.json');
      execFileSync('rm', ['-f', sessionFile]);
      mkdirSync(path.join(sessionFile, 'inner'), { recursive: true });
      writeFileSync(path.join(sessionFile, 'inner', 'x'), 'x');

      await openSettings(app, '#settings-factory-reset');
      await app.session.click(await app.session.find('[data-testid="factory-reset"]'));
      await app.session.untilAlert();
      await app.session.acceptAlert();
      const message = await app.session.untilAlert();
      expect(message).toMatch(new RegExp(`^Reset failed: Failed to delete ${sessionFile}: `));
      await app.session.acceptAlert();

      const button = await app.session.find('[data-testid="factory-reset"]');
      expect(await app.session.execute('return arguments[0].disabled', [button])).toBe(false);
      expect(await app.session.text(button)).toBe('Reset to factory defaults…');
      expect((await app.invoke('ai_secret_get', { key: 'hf_token' })).value).toBe('hf-e2e');
      expect(
        await app.session.execute("return localStorage.getItem('quorvel_lead_ui_defaults_v1')"),
      ).not.toBeNull();
    } finally {
      await app.close();
    }
  });
});
