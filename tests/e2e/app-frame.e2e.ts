// The application frame in the real app: start-up, sidebar, footer, badge, persistence.
import { readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { createProfile, launchDesktop, type DesktopApp } from './support/desktop';
import { repoRoot } from './support/paths';

const german = JSON.parse(readFileSync(path.join(repoRoot, 'ui/locales/de.json'), 'utf8')).messages;

const text = (app: DesktopApp, css: string) =>
  app.session.execute<string>(
    'return document.querySelector(arguments[0])?.textContent.trim() ?? null',
    [css],
  );

const navTexts = (app: DesktopApp) =>
  app.session.execute<string[]>(
    "return [...document.querySelectorAll('.sidebar__nav a')].map((a) => [a.textContent.trim(), a.getAttribute('href'), a.classList.contains('sidebar__link--active')].join('|'))",
  );

async function frameReady(app: DesktopApp): Promise<void> {
  await app.session.until("return !!document.querySelector('[data-testid=session-summary]')");
}

describe('application frame', () => {
  let app: DesktopApp | undefined;

  afterEach(async () => {
    await app?.close();
    app = undefined;
  });

  it('shows the frame of a fresh start, and keeps the collapsed sidebar across a restart', async () => {
    const profile = await createProfile();
    app = await launchDesktop({ profile });
    await frameReady(app);
    expect(await text(app, '[data-testid=session-summary]')).toBe(
      'Plugins: 1 · Cloud: not signed in · Mode: Free',
    );
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=status-dot]').dataset.badge",
      ),
    ).toBe('green');
    expect(await text(app, '[data-testid=status-line]')).toBe('Connected');
    expect(await navTexts(app)).toEqual([
      'Dashboard|/|true',
      'Leads|/leads|false',
      'Pipeline|/pipeline|false',
      'Help & support|/help|false',
      'Settings|/settings|false',
      'Reference plugin|/help|false',
    ]);
    await app.screenshot('frame-fresh-start');
    // The footer and the sidebar's toggle line up: one height, one top edge.
    expect(
      await app.session.execute(
        "const [footer, toggle] = ['.footer', '[data-testid=sidebar-toggle]'].map((css) => document.querySelector(css).getBoundingClientRect()); return [footer.height, toggle.height, footer.top - toggle.top]",
      ),
    ).toEqual([34, 34, 0]);

    // The plugin entry opens /help; only Help is marked there.
    await app.session.click(
      await app.session.find('[data-nav-id="reference-plugin:help"], .sidebar__nav a:last-child'),
    );
    await app.session.until("return location.pathname === '/help'");
    expect((await navTexts(app)).filter((entry) => entry.endsWith('|true'))).toEqual([
      'Help & support|/help|true',
    ]);
    // A path below a page has no route: the main area is empty and no link is marked.
    await app.session.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/leads/x')",
    );
    await app.session.until("return location.pathname === '/leads/x'");
    expect((await navTexts(app)).filter((entry) => entry.endsWith('|true'))).toEqual([]);

    await app.session.click(await app.session.find('[data-testid=sidebar-toggle]'));
    await app.session.until("return document.querySelector('.frame--collapsed') !== null");
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=sidebar-toggle]').getAttribute('aria-label')",
      ),
    ).toBe('Expand sidebar');
    await app.screenshot('frame-collapsed');
    await app.close({ keepProfile: true });

    app = await launchDesktop({ profile });
    await frameReady(app);
    expect(
      await app.session.execute("return document.querySelector('.frame--collapsed') !== null"),
    ).toBe(true);
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=sidebar-toggle]').getAttribute('aria-expanded')",
      ),
    ).toBe('false');
  });

  it('shows limited connectivity for a stored session when the cloud is out of reach', async () => {
    const profile = await createProfile();
    await mkdir(profile.appDataDir, { recursive: true });
    // A session file as an earlier build wrote it: plain JSON.
    await writeFile(
      path.join(profile.appDataDir, 'premium_session_v1.json'),
      JSON.stringify({
        token: 'tok-e2e',
        tenantId: '11111111-2222-4333-8444-555555555555',
        userId: '66666666-7777-4888-9999-aaaaaaaaaaaa',
        email: 'ann@example.com',
      }),
    );
    app = await launchDesktop({ profile });
    await frameReady(app);
    await app.session.until(
      "return document.querySelector('[data-testid=status-dot]').dataset.badge === 'yellow'",
    );
    expect(await text(app, '[data-testid=status-line]')).toBe('Limited connectivity');
    expect(await text(app, '[data-testid=session-summary]')).toBe(
      'Plugins: 1 · Session: ann@example.com · Mode: Free',
    );
    await app.screenshot('frame-limited-connectivity');
  });

  it('starts in the stored language and re-renders the frame when it changes', async () => {
    app = await launchDesktop();
    await frameReady(app);
    await app.session.execute("localStorage.setItem('quorvel_app_locale_v1', 'de')");
    await app.session.refresh();
    await frameReady(app);
    expect((await navTexts(app))[1]).toBe(`${german.nav.leads}|/leads|false`);
    expect(await text(app, '[data-testid=status-line]')).toBe(german.shell.statusLine.free.green);
    await app.screenshot('frame-german');

    // Switching back through the store re-renders without a reload.
    await app.session.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localeSettings').setAppLocale('en')",
    );
    await app.session.until(
      "return document.querySelector('.sidebar__nav a:nth-child(2)').textContent.trim() === 'Leads'",
    );
  });

  it('applies a stored light theme with the tritanopia palette from the page head', async () => {
    app = await launchDesktop();
    await frameReady(app);
    await app.session.execute(
      "localStorage.setItem('quorvel.display.theme', 'light'); localStorage.setItem('quorvel.display.palette', 'tritanopia')",
    );
    await app.session.refresh();
    const early = await app.session.execute<{ theme: string; palette: string; muted: string }>(
      `const root = document.documentElement;
       return { theme: root.getAttribute('data-quorvel-theme'), palette: root.getAttribute('data-quorvel-palette'),
                muted: getComputedStyle(root).getPropertyValue('--quorvel-color-text-muted').trim() };`,
    );
    expect(early).toEqual({ theme: 'light', palette: 'tritanopia', muted: '#4a148c' });
    await frameReady(app);
    await app.screenshot('frame-light-tritanopia');

    // Choosing the defaults deletes the stored keys: the next start shows dark, no palette.
    await app.session.execute(
      "localStorage.removeItem('quorvel.display.theme'); localStorage.removeItem('quorvel.display.palette')",
    );
    await app.session.refresh();
    await frameReady(app);
    expect(
      await app.session.execute(
        "const r = document.documentElement; return [r.getAttribute('data-quorvel-theme'), r.hasAttribute('data-quorvel-palette')]",
      ),
    ).toEqual(['dark', false]);
  });
});
