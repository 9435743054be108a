// The update flow against a fake updater client; the skipped version is stored by the real
// SQL plugin of quorvel-host.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, beforeEach, describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { readSkippedUpdateVersion, writeSkippedUpdateVersion } from '@/data/uiSettings';
import {
  matchesSkippedVersion,
  progressPercent,
  setUpdaterClientForTests,
  useAppUpdaterStore,
} from './appUpdater';
import { updatesEnabled } from './updateSwitch';
import type { DownloadEvent, UpdateHandle, UpdaterClient } from './updaterClient';

class FakeUpdate implements UpdateHandle {
  readonly currentVersion = '0.19.4';
  readonly date = null;
  closed = 0;
  downloads = 0;
  installs = 0;
  installError: string | null = null;
  events: DownloadEvent[] = [
    { event: 'Started', data: { contentLength: 3 } },
    { event: 'Progress', data: { chunkLength: 3 } },
    { event: 'Finished' },
  ];
  downloadError: string | null = null;
  /** When set, the download waits for `finish()`. */
  gate: { finish: () => void } | null = null;
  private emit: ((event: DownloadEvent) => void) | null = null;

  constructor(
    readonly version: string,
    readonly body: string | null = 'Notes',
  ) {}

  async download(onEvent: (event: DownloadEvent) => void): Promise<void> {
    this.downloads += 1;
    this.emit = onEvent;
    if (this.gate) {
      await new Promise<void>((resolve) => (this.gate = { finish: resolve }));
    } else {
      for (const event of this.events) onEvent(event);
    }
    if (this.downloadError !== null) throw new Error(this.downloadError);
  }

  send(event: DownloadEvent): void {
    this.emit?.(event);
  }

  async install(): Promise<void> {
    this.installs += 1;
    if (this.installError !== null) throw new Error(this.installError);
  }

  async close(): Promise<void> {
    this.closed += 1;
    throw new Error('release failures are ignored');
  }
}

class FakeClient implements UpdaterClient {
  answers: (FakeUpdate | null | Error)[] = [];
  checks = 0;
  relaunches = 0;
  async check(): Promise<UpdateHandle | null> {
    this.checks += 1;
    const answer = this.answers.shift() ?? null;
    if (answer instanceof Error) throw answer;
    return answer;
  }
  async relaunch(): Promise<void> {
    this.relaunches += 1;
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('update switch and helpers', () => {
  it('turns updates off only for switch "0" in a development mode', () => {
    const cases: [string | undefined, string | undefined, boolean][] = [
      ['1', 'production', true],
      ['0', 'production', true],
      [' 0 ', ' Development ', false],
      ['0', 'dev', false],
      ['0', 'TEST', false],
      ['0', 'local', false],
      ['00', 'dev', true],
      ['1', 'dev', true],
      [undefined, 'dev', true],
      ['0', undefined, true],
    ];
    for (const [value, mode, on] of cases)
      expect(updatesEnabled(value, mode), `${value}/${mode}`).toBe(on);
  });

  it('coerces versions for the skipped-version match', () => {
    const cases: [string, string | null, boolean][] = [
      ['1.2.0', 'v1.2', true],
      ['1.2.0-beta', '1.2.0', true],
      ['1.2.0+build.5', '1.2.0', true],
      ['1.2.1', '1.2.0', false],
      [' 1.4.0 ', '1.4.0 ', true],
      ['release 1.4', '1.4.0', true],
      ['1.4.0', null, false],
      ['1.4.0', '', false],
      ['1.4.0', 'latest', false],
      ['beta', 'beta', false],
      // A run of more than 16 digits is passed over; coercion goes on after it.
      ['12345678901234567.1.0', '1.0.0', true],
      ['12345678901234567', '1.0.0', false],
    ];
    for (const [offered, skipped, match] of cases)
      expect(matchesSkippedVersion(offered, skipped), `${offered} / ${skipped}`).toBe(match);
  });

  it('rounds progress halves upwards and caps it', () => {
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(2, 3)).toBe(67);
    expect(progressPercent(1, 200)).toBe(1);
    expect(progressPercent(23, 40)).toBe(58);
    expect(progressPercent(29, 200)).toBe(15);
    expect(progressPercent(5, 3)).toBe(100);
    expect(progressPercent(5, 0)).toBeNull();
  });
});

describe('appUpdater in the desktop shell', () => {
  useQuorvelHost({ freshPerTest: true });
  let client: FakeClient;

  beforeEach(() => {
    setActivePinia(createPinia());
    client = new FakeClient();
    setUpdaterClientForTests(client, true);
  });
  afterAll(() => setUpdaterClientForTests(null));

  it('goes checking → idle without a prompt when nothing newer is offered', async () => {
    const store = useAppUpdaterStore();
    const check = store.manualCheck();
    expect(store.phase).toBe('checking');
    expect(store.busy).toBe(true);
    await check;
    expect(store.phase).toBe('idle');
    expect(store.toastUiVisible).toBe(false);
  });

  it('offers, downloads with progress and installs then relaunches', async () => {
    const update = new FakeUpdate('0.20.0', 'Line 1\nLine 2');
    client.answers = [update];
    const store = useAppUpdaterStore();
    await store.runStartupIfEnabled();
    expect(store.phase).toBe('offer');
    expect(store.offerVersion).toBe('0.20.0');
    expect(store.offerNotes).toBe('Line 1\nLine 2');
    expect(store.toastUiVisible).toBe(true);

    update.gate = { finish: () => undefined };
    const download = store.confirmDownload();
    await flush();
    expect(store.phase).toBe('downloading');
    update.send({ event: 'Started', data: { contentLength: 3 } });
    expect(store.downloadPercent).toBe(0);
    update.send({ event: 'Progress', data: { chunkLength: 1 } });
    expect(store.downloadPercent).toBe(33);
    update.send({ event: 'Progress', data: { chunkLength: 1 } });
    expect(store.downloadPercent).toBe(67);
    update.send({ event: 'Progress', data: { chunkLength: 5 } });
    expect(store.downloadPercent).toBe(100);
    update.gate.finish();
    await download;
    expect(store.phase).toBe('ready');

    await store.confirmInstall();
    expect(update.installs).toBe(1);
    expect(client.relaunches).toBe(1);
  });

  it('shows no number while the size is unknown', async () => {
    const update = new FakeUpdate('0.20.0');
    client.answers = [update];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    update.gate = { finish: () => undefined };
    const download = store.confirmDownload();
    await flush();
    update.send({ event: 'Started', data: { contentLength: null } });
    update.send({ event: 'Progress', data: { chunkLength: 10 } });
    expect(store.downloadPercent).toBeNull();
    update.send({ event: 'Finished' });
    expect(store.downloadPercent).toBe(100);
    update.gate.finish();
    await download;
    expect(store.phase).toBe('ready');
  });

  it('keeps a download going while the prompt is hidden and shows it again when ready', async () => {
    const update = new FakeUpdate('0.20.0');
    client.answers = [update];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    update.gate = { finish: () => undefined };
    const download = store.confirmDownload();
    await flush();
    store.suppressUpdaterToastChrome();
    expect(store.phase).toBe('downloading');
    expect(store.toastUiVisible).toBe(false);
    expect(store.overlayVisible).toBe(true);
    update.gate.finish();
    await download;
    expect(store.phase).toBe('ready');
    expect(store.toastUiVisible).toBe(true);
  });

  it('does not start a second check while one runs or during a download', async () => {
    const update = new FakeUpdate('0.20.0');
    client.answers = [update, new FakeUpdate('0.21.0')];
    const store = useAppUpdaterStore();
    const first = store.manualCheck();
    await store.manualCheck();
    await first;
    expect(client.checks).toBe(1);
    update.gate = { finish: () => undefined };
    const download = store.confirmDownload();
    await flush();
    await store.manualCheck();
    await store.runStartupIfEnabled();
    expect(client.checks).toBe(1);
    update.gate.finish();
    await download;
  });

  it('skips a version: no prompt for it afterwards, a later one is offered', async () => {
    client.answers = [new FakeUpdate('1.4.0')];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    const offered = store.phase;
    await store.skipThisVersion();
    expect(offered).toBe('offer');
    expect(store.phase).toBe('idle');
    expect(await readSkippedUpdateVersion()).toBe('1.4.0');

    const again = new FakeUpdate('v1.4');
    client.answers = [again, new FakeUpdate('1.4.0')];
    await store.runStartupIfEnabled();
    expect(store.phase).toBe('idle');
    expect(again.closed).toBe(1);
    await store.manualCheck();
    expect(store.phase).toBe('idle');
    expect(store.toastUiVisible).toBe(false);

    client.answers = [new FakeUpdate('1.4.1')];
    await store.manualCheck();
    expect(store.phase).toBe('offer');
    expect(store.offerVersion).toBe('1.4.1');
  });

  it('Later on an offer drops it and releases the handle', async () => {
    const update = new FakeUpdate('0.20.0');
    client.answers = [update];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    store.dismissOffer();
    expect(store.phase).toBe('idle');
    expect(store.offerVersion).toBe('');
    expect(update.closed).toBe(1);
    await store.confirmDownload();
    expect(update.downloads).toBe(0);
  });

  it('defers an install, reopens it from settings, and drops it when no longer offered', async () => {
    const update = new FakeUpdate('0.20.0');
    client.answers = [update];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    await store.confirmDownload();
    store.dismissInstallLater();
    expect(store.phase).toBe('idle');
    expect(store.hasDeferredInstall).toBe(true);
    expect(store.downloadPercent).toBeNull();

    store.showDeferredInstallPrompt();
    expect(store.phase).toBe('ready');
    expect(update.downloads).toBe(1);
    store.dismissInstallLater();

    // The same version again: an automatic check keeps the phase, a manual one goes to ready.
    const sameAuto = new FakeUpdate('0.20.0');
    const sameManual = new FakeUpdate('0.20.0');
    client.answers = [sameAuto, sameManual];
    const auto = store.runStartupIfEnabled();
    expect(store.phase).toBe('idle');
    await auto;
    expect(store.phase).toBe('idle');
    expect(store.hasDeferredInstall).toBe(true);
    expect(sameAuto.closed).toBe(1);
    await store.manualCheck();
    expect(store.phase).toBe('ready');
    expect(sameManual.closed).toBe(1);
    expect(update.downloads).toBe(1);
    store.dismissInstallLater();

    // Not offered any more: the deferred install is dropped.
    client.answers = [null];
    await store.manualCheck();
    expect(store.phase).toBe('idle');
    expect(store.hasDeferredInstall).toBe(false);
    expect(update.closed).toBe(1);
  });

  it('a newer release replaces a deferred download', async () => {
    const first = new FakeUpdate('0.20.0');
    const newer = new FakeUpdate('0.21.0');
    client.answers = [first, newer];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    await store.confirmDownload();
    store.dismissInstallLater();
    await store.runStartupIfEnabled();
    expect(store.phase).toBe('offer');
    expect(store.offerVersion).toBe('0.21.0');
    expect(store.hasDeferredInstall).toBe(false);
    expect(first.closed).toBe(1);
  });

  it('reports failures of a manual check, silences those of the automatic one', async () => {
    client.answers = [
      new Error('Could not fetch a valid release JSON from the remote'),
      new Error('x'),
    ];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    expect(store.phase).toBe('error');
    expect(store.errorMessage).toBe('Could not fetch a valid release JSON from the remote');
    expect(store.toastUiVisible).toBe(true);
    store.dismissError();
    expect(store.phase).toBe('idle');
    expect(store.errorMessage).toBeNull();

    await store.runStartupIfEnabled();
    expect(store.phase).toBe('idle');
    expect(store.errorMessage).toBeNull();
    expect(store.toastUiVisible).toBe(false);
  });

  it('a failed download drops the update; a failed install keeps it for settings', async () => {
    const broken = new FakeUpdate('0.20.0');
    broken.downloadError = 'The signature verification failed';
    client.answers = [broken];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    await store.confirmDownload();
    expect(store.phase).toBe('error');
    expect(store.errorMessage).toBe('The signature verification failed');
    expect(broken.closed).toBe(1);
    store.dismissError();
    expect(store.hasDeferredInstall).toBe(false);

    const update = new FakeUpdate('0.20.0');
    update.installError = 'failed to start the package installer: no such file';
    client.answers = [update];
    await store.manualCheck();
    await store.confirmDownload();
    await store.confirmInstall();
    expect(store.phase).toBe('error');
    expect(store.errorMessage).toBe('failed to start the package installer: no such file');
    expect(client.relaunches).toBe(0);
    store.dismissError();
    expect(store.hasDeferredInstall).toBe(true);
    store.showDeferredInstallPrompt();
    expect(store.phase).toBe('ready');
    update.installError = null;
    await store.confirmInstall();
    expect(update.installs).toBe(2);
    expect(update.downloads).toBe(1);
  });

  it('an empty failure text falls back to the generic message in the prompt', async () => {
    client.answers = [new Error('')];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    expect(store.phase).toBe('error');
    expect(store.errorMessage).toBe('');
  });

  it('keeps the offer when the skipped version cannot be stored', async () => {
    client.answers = [new FakeUpdate('0.20.0')];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    // Break the table the setting lives in.
    const { getLocalDb } = await import('@/core/db');
    const db = await getLocalDb();
    await db!.execute('ALTER TABLE ui_settings RENAME TO ui_settings_gone', []);
    await store.skipThisVersion();
    expect(store.phase).toBe('offer');
    expect(store.offerVersion).toBe('0.20.0');
    await db!.execute('ALTER TABLE ui_settings_gone RENAME TO ui_settings', []);
  });

  it('does nothing when the build switches updates off', async () => {
    setUpdaterClientForTests(client, false);
    client.answers = [new FakeUpdate('0.20.0')];
    const store = useAppUpdaterStore();
    await store.manualCheck();
    await store.runStartupIfEnabled();
    expect(client.checks).toBe(0);
    expect(store.phase).toBe('idle');
  });

  it('stores the skipped version trimmed', async () => {
    await writeSkippedUpdateVersion('  2.0.0 ');
    expect(await readSkippedUpdateVersion()).toBe('2.0.0');
  });
});
