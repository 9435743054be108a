// The update flow in the real app against the development release server: the start-up
// offer, the download with progress, "Later", the deferred install from the settings view and
// the hand-over to the package installer (captured by the test hook, not run).
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { click } from './support/actions';
import { launchDesktop, type DesktopApp } from './support/desktop';
import { startDevRelease, type DevRelease } from './support/devRelease';
import { repoRoot } from './support/paths';

const promptText = (app: DesktopApp) =>
  app.session.execute<string>(
    "return document.querySelector('[data-testid=update-prompt]')?.innerText.trim() ?? ''",
  );

async function waitForPhase(app: DesktopApp, expected: string | null, timeoutMs = 20000) {
  await app.session.until(
    "return (document.querySelector('[data-testid=update-prompt]')?.dataset.phase ?? null) === arguments[0]",
    [expected],
    timeoutMs,
  );
}

describe('updates in the desktop app', () => {
  let app: DesktopApp | undefined;
  let release: DevRelease | undefined;

  afterEach(async () => {
    await app?.close();
    app = undefined;
    await release?.stop();
    release = undefined;
  });

  it('offers, downloads with progress, defers, and installs from the settings view', async () => {
    release = await startDevRelease({
      version: '0.20.0',
      notes: 'Faster lead lists.\nNew dashboard widgets.',
    });
    app = await launchDesktop({ env: release.appEnv });

    // The start-up check offers the release.
    await waitForPhase(app, 'offer');
    const offer = await promptText(app);
    expect(offer).toContain('Update available');
    expect(offer).toContain('Version 0.20.0 is available. You can download it in the background.');
    expect(offer).toContain('Faster lead lists.\nNew dashboard widgets.');
    expect(
      await app.session.execute(
        "const p = document.querySelector('[data-testid=update-prompt]'); return [p.getAttribute('role'), p.getAttribute('aria-label'), document.querySelector('[data-testid=update-prompt-close]').getAttribute('aria-label')]",
      ),
    ).toEqual(['region', 'Updates', 'Dismiss update notice']);
    await app.screenshot('updates-offer');

    // Download: the progress line counts up while the pieces arrive.
    await click(app, '[data-testid=update-download]');
    const progress = await app.session.until<string>(
      `const line = document.querySelector('[data-testid=update-progress]')?.textContent.trim() ?? '';
       const m = /^Downloading update… (\\d+)%$/.exec(line);
       return m && Number(m[1]) > 0 && Number(m[1]) < 100 ? line : null;`,
      [],
      20000,
    );
    expect(progress).toMatch(/^Downloading update… \d+%$/);
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=update-prompt-close]').getAttribute('aria-label')",
      ),
    ).toBe('Hide update notice (download or install continues in the background)');
    await app.screenshot('updates-downloading');
    await waitForPhase(app, 'ready');
    expect(await promptText(app)).toContain(
      'The update has been downloaded. The app must close to finish installation.',
    );
    await app.screenshot('updates-ready');

    // "Later" keeps the download; the settings view offers to install it.
    await click(app, '[data-testid=update-install-later]');
    await waitForPhase(app, null);
    await click(app, '[data-nav-id=settings]');
    await click(app, '[role=tab][data-section=updates]');
    await app.session.waitFor('[data-testid=settings-updates-deferred]');
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=settings-updates-deferred]').textContent.trim()",
      ),
    ).toBe('A downloaded update is ready. You can install without downloading again.');
    await app.screenshot('updates-settings-deferred');
    const downloadsBefore = (release.log().match(/GET \/files\//g) ?? []).length;
    await click(app, '[data-testid=settings-updates-install]');
    await waitForPhase(app, 'ready');

    // Install now: the package goes to the installer and the app ends, so the click is made
    // by the page a moment after this call has returned.
    await app.session.waitFor('[data-testid=update-install]');
    await app.session.execute(
      "setTimeout(() => document.querySelector('[data-testid=update-install]').click(), 100)",
    );
    const captureFile = release.captureFile;
    await expect.poll(() => existsSync(captureFile), { timeout: 20000, interval: 200 }).toBe(true);
    expect((release.log().match(/GET \/files\//g) ?? []).length).toBe(downloadsBefore);
    const command = JSON.parse(readFileSync(captureFile, 'utf8')) as {
      program: string;
      arguments: string[];
    };
    expect(command.program).toBe('/bin/sh');
    expect(command.arguments[1]).toContain('pkexec /usr/bin/apt-get install -y');
    const written = command.arguments[3];
    expect(written).toMatch(
      /\/quorvel_desktop-0\.20\.0-updater-[^/]+\/quorvel_desktop-0\.20\.0-installer\.deb$/,
    );
    expect(written.startsWith(release.tempDir)).toBe(true);
    expect(readFileSync(written).equals(release.packageBytes)).toBe(true);
  });

  it('refuses a package whose bytes do not match the signature and installs nothing', async () => {
    release = await startDevRelease({ version: '0.20.0', packageBytes: 20000, chunkDelayMs: 0 });
    // The file on the server changes after signing: one byte differs.
    const bytes = readFileSync(release.packagePath);
    bytes[100] ^= 0xff;
    writeFileSync(release.packagePath, bytes);
    app = await launchDesktop({ env: release.appEnv });
    await waitForPhase(app, 'offer');
    await click(app, '[data-testid=update-download]');
    await waitForPhase(app, 'error');
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=update-error]').textContent.trim()",
      ),
    ).toBe('The signature verification failed');
    await app.screenshot('updates-signature-error');
    await click(app, '[data-testid=update-dismiss-error]');
    await waitForPhase(app, null);
    expect(readdirSync(release.tempDir)).toEqual([]);
    expect(existsSync(release.captureFile)).toBe(false);

    // A manual check from the settings view offers the release again.
    await click(app, '[data-nav-id=settings]');
    await click(app, '[role=tab][data-section=updates]');
    await click(app, '[data-testid=settings-updates-check]');
    await waitForPhase(app, 'offer');

    // German, light theme, extra large text: the start-up check offers it again after a reload.
    await app.session.execute(
      `localStorage.setItem('quorvel_app_locale_v1', 'de');
       localStorage.setItem('quorvel.display.theme', 'light');
       localStorage.setItem('quorvel.display.textScale', 'x-large');
       location.reload();`,
    );
    await app.ready();
    await waitForPhase(app, 'offer');
    const german = JSON.parse(readFileSync(path.join(repoRoot, 'ui/locales/de.json'), 'utf8'))
      .messages.updater as Record<string, string>;
    const text = await promptText(app);
    expect(text).toContain(german.offerTitle);
    expect(text).toContain(german.offerDownload);
    await app.screenshot('updates-offer-de-light-xl');
  });
});
