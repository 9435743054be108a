// The desktop shell in the real web view: start-up, serving, the content-security
// policy and the command bridge's refusals.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, type DesktopApp } from './support/desktop';
import { sqlite } from './support/sqliteCli';

function windowTitles(): string[] {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return [...tree.matchAll(/"([^"]*)"/g)].map((match) => match[1]);
}

describe('desktop shell', () => {
  let app: DesktopApp;

  beforeAll(async () => {
    app = await launchDesktop();
  });

  afterAll(async () => {
    await app?.close();
  });

  it('starts on a fresh profile with its window, page title and migrated database', async () => {
    expect(windowTitles()).toContain('Quorvel');
    expect(await app.session.title()).toBe('Quorvel Desktop');
    const database = path.join(app.profile.appDataDir, 'tradewisp.db');
    expect(existsSync(database)).toBe(true);
    expect(sqlite(database, 'SELECT count(*) FROM _schema_migrations WHERE success = 1')).toBe(
      '14',
    );
    expect(await app.session.execute('return window.__QUORVEL_DESKTOP__ === true')).toBe(true);
    await app.screenshot('desktop-fresh-start');
  });

  it('serves the page for a deep path on reload', async () => {
    await app.session.navigate('quorvel://localhost/leads');
    await app.session.refresh();
    await app.ready();
    expect(await app.session.currentUrl()).toBe('quorvel://localhost/leads');
    expect(await app.session.title()).toBe('Quorvel Desktop');
    expect(await app.session.execute("return document.getElementById('app') !== null")).toBe(true);
  });

  it('runs the inline theme script and refuses other inline scripts and foreign hosts', async () => {
    // The early theme script ran: it sets the theme attribute from storage (dark by default).
    await app.session.execute("localStorage.setItem('quorvel.display.theme', 'light')");
    await app.session.refresh();
    await app.ready();
    expect(
      await app.session.execute(
        "return document.documentElement.getAttribute('data-quorvel-theme')",
      ),
    ).toBe('light');
    await app.session.execute("localStorage.removeItem('quorvel.display.theme')");

    const inline = await app.session.executeAsync<string>(
      `const done = arguments[0];
       window.__injected = 'no';
       document.addEventListener('securitypolicyviolation', (e) => done('refused:' + e.violatedDirective), { once: true });
       const script = document.createElement('script');
       script.textContent = "window.__injected = 'yes'";
       document.head.appendChild(script);
       setTimeout(() => done('ran:' + window.__injected), 1500);`,
    );
    expect(inline).toMatch(/^refused:script-src/);
    expect(await app.session.execute('return window.__injected')).toBe('no');

    const foreign = await app.session.executeAsync<string>(
      `const done = arguments[0];
       fetch('https://example.org/').then(() => done('fetched'), (e) => done('refused:' + e.name));`,
    );
    expect(foreign).toMatch(/^refused:/);
  });

  it('refuses commands outside the permission set with their texts', async () => {
    const cases: Array<[string, Record<string, unknown>, string]> = [
      ['plugin:log|log', { level: 3, message: 'x' }, 'Command plugin:log|log not allowed by ACL'],
      [
        'plugin:opener|open_url',
        { url: 'file:///etc/passwd' },
        'Not allowed to open url file:///etc/passwd',
      ],
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['plugin:nowhere|x', {}, 'plugin nowhere not found'],
    ];
    for (const [cmd, args, error] of cases) {
      expect(await app.invoke(cmd, args)).toEqual({ ok: false, error });
    }
    expect(await app.invoke('plugin:app|version')).toEqual({ ok: true, value: '0.19.4' });
  });

  it('answers malformed bridge messages with an error and keeps working', async () => {
    const answers = await app.session.executeAsync<string[]>(
      `const done = arguments[0];
       const handler = window.webkit.messageHandlers.quorvel;
       const settle = (p) => p.then((reply) => 'reply:' + reply, (error) => 'error:' + error);
       Promise.all([settle(handler.postMessage('not json')), settle(handler.postMessage(42)),
                    settle(handler.postMessage('{"args":{}}'))]).then(done);`,
    );
    expect(answers).toHaveLength(3);
    for (const answer of answers)
      expect(answer).toMatch(/^reply:\{"ok":false,"error":"malformed command/);
    expect(await app.invoke('plugin:app|version')).toEqual({ ok: true, value: '0.19.4' });
  });
});
