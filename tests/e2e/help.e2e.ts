// The help view in the real app: contacts of this build, the questions, and the licence
// notices fetched from the embedded files under the content-security policy.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, type DesktopApp } from './support/desktop';

describe('help view in the desktop shell', () => {
  let app: DesktopApp;

  beforeAll(async () => {
    app = await launchDesktop();
  });

  afterAll(async () => {
    await app?.close();
  });

  it('shows the contact column and the questions', async () => {
    await app.session.navigate('quorvel://localhost/help');
    await app.ready();
    await app.session.waitFor('[data-testid="help-faq"]');
    expect(await app.session.findAll('[data-testid="help-faq"] details')).toHaveLength(7);
    // This build names a help website and no e-mail address.
    expect(await app.session.findAll('[data-testid="help-website"]')).toHaveLength(1);
    expect(await app.session.findAll('[data-testid="help-email"]')).toHaveLength(0);
    await app.session.click(await app.session.find('[data-testid="help-faq"] details summary'));
    for (const theme of ['dark', 'light']) {
      await app.session.execute(`localStorage.setItem('quorvel.display.theme', '${theme}')`);
      await app.session.refresh();
      await app.ready();
      await app.session.waitFor('[data-testid="help-faq"]');
      await app.screenshot(`help-${theme}`);
    }
  });

  it('loads the licence notices of both ecosystems when the section is opened', async () => {
    await app.session.navigate('quorvel://localhost/help');
    await app.ready();
    await app.session.execute(
      `window.__violations = [];
       document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));`,
    );
    await app.session.click(await app.session.waitFor('#help-licenses summary'));
    await app.session.waitFor('[data-testid="license-group"]', 20000);
    expect(await app.session.execute('return window.__violations')).toEqual([]);

    const summaries = await app.session.execute<string[]>(
      `return [...document.querySelectorAll('[data-testid="license-package"] > summary')].map((s) => s.textContent.trim())`,
    );
    expect(
      summaries.some((text) => text.startsWith('vue-router · npm package (interface) · ')),
    ).toBe(true);
    expect(
      summaries.some((text) =>
        text.startsWith('libwebkit2gtk-4.1-0 · C++ library (desktop shell) · '),
      ),
    ).toBe(true);
    expect(
      summaries.some((text) => text.startsWith('libsqlite3-0 · C++ library (desktop shell) · ')),
    ).toBe(true);
    const groups = await app.session.execute<string[]>(
      `return [...document.querySelectorAll('[data-testid="license-group"] h3')].map((h) => h.textContent)`,
    );
    expect(groups).toContain('MIT');
    if (groups.includes('UNKNOWN')) expect(groups.at(-1)).toBe('UNKNOWN');

    await app.session.execute(
      `const item = [...document.querySelectorAll('[data-testid="license-package"]')]
         .find((d) => d.querySelector('summary').textContent.startsWith('vue-router'));
       item.open = true; item.scrollIntoView();`,
    );
    await app.screenshot('help-licenses');
  });
});
