// Links meant for a new window go to the user's default application; the page itself
// can neither leave the embedded origin nor embed foreign frames.
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProfile, launchDesktop, type DesktopApp } from './support/desktop';

describe('links and frames', () => {
  let app: DesktopApp;
  let openedLog: string;

  beforeAll(async () => {
    const profile = await createProfile();
    // A default handler for http(s) and mailto that records what it was asked to open.
    openedLog = path.join(profile.root, 'opened.txt');
    const applications = path.join(profile.dataHome, 'applications');
    await mkdir(applications, { recursive: true });
    await writeFile(
      path.join(applications, 'e2e-opener.desktop'),
      [
        '[Desktop Entry]',
        'Type=Application',
        'Name=E2E opener',
        `Exec=sh -c 'echo "$1" >> ${openedLog}' opener %u`,
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;',
        'NoDisplay=true',
        '',
      ].join('\n'),
    );
    await mkdir(path.join(profile.root, 'config'), { recursive: true });
    await writeFile(
      path.join(profile.root, 'config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=e2e-opener.desktop\nx-scheme-handler/https=e2e-opener.desktop\nx-scheme-handler/mailto=e2e-opener.desktop\n',
    );
    app = await launchDesktop({ profile });
  });

  afterAll(async () => {
    await app?.close();
  });

  const opened = (): string[] =>
    existsSync(openedLog) ? readFileSync(openedLog, 'utf8').trim().split('\n').filter(Boolean) : [];

  async function waitForOpened(count: number): Promise<string[]> {
    const deadline = Date.now() + 10000;
    while (opened().length < count && Date.now() < deadline)
      await new Promise((r) => setTimeout(r, 100));
    return opened();
  }

  async function addLink(id: string, href: string, target: string): Promise<void> {
    await app.session.execute(
      `const [id, href, target] = arguments;
       const a = document.createElement('a');
       a.id = id; a.href = href; a.textContent = id;
       if (target) a.target = target;
       a.style.cssText = 'position:fixed;top:10px;left:300px;z-index:99999;padding:8px;background:#fff';
       document.body.appendChild(a);`,
      [id, href, target],
    );
  }

  it('sends a target=_blank https link to the default handler and stays on the page', async () => {
    await addLink('ext', 'https://example.org/offer?id=7', '_blank');
    await app.session.click(await app.session.find('#ext'));
    expect(await waitForOpened(1)).toEqual(['https://example.org/offer?id=7']);
    expect(await app.session.currentUrl()).toBe('quorvel://localhost/');
    await app.session.execute("document.getElementById('ext').remove()");
  });

  it('leaves a target=_blank file: link to the page, which may not open it', async () => {
    await addLink('file', 'file:///etc/hostname', '_blank');
    await app.session.click(await app.session.find('#file'));
    await new Promise((r) => setTimeout(r, 800));
    expect(opened()).toEqual(['https://example.org/offer?id=7']);
    expect(await app.session.currentUrl()).toBe('quorvel://localhost/');
    await app.session.execute("document.getElementById('file').remove()");
  });

  it('sends a ctrl-click on a same-window http link to the default handler', async () => {
    await addLink('ctrl', 'http://example.org/plain', '');
    await app.session.execute(
      `document.getElementById('ctrl').dispatchEvent(
         new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ctrlKey: true }));`,
    );
    expect(await waitForOpened(2)).toEqual([
      'https://example.org/offer?id=7',
      'http://example.org/plain',
    ]);
    expect(await app.session.currentUrl()).toBe('quorvel://localhost/');
    await app.session.execute("document.getElementById('ctrl').remove()");
  });

  it('refuses navigation of the page itself to a foreign origin', async () => {
    await app.session.execute("location.href = 'https://example.org/elsewhere'");
    await new Promise((r) => setTimeout(r, 800));
    expect(await app.session.currentUrl()).toBe('quorvel://localhost/');
    expect(await app.session.execute('return window.__QUORVEL_DESKTOP__')).toBe(true);
  });

  it('refuses frames of any origin', async () => {
    const result = await app.session.executeAsync<string>(
      `const done = arguments[0];
       document.addEventListener('securitypolicyviolation', (e) => done('refused:' + e.violatedDirective), { once: true });
       const frame = document.createElement('iframe');
       frame.src = 'quorvel://localhost/help';
       document.body.appendChild(frame);
       setTimeout(() => done('loaded'), 2000);`,
    );
    expect(result).toBe('refused:frame-src');
  });
});
