// Follow-up reminders in the real app, against a stand-in notification server on the test's
// private session bus (the test command runs under dbus-run-session): it records every
// notification it receives, and its test method clicks one.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProfile, launchDesktop, type DesktopApp, type Profile } from './support/desktop';
import { repoRoot } from './support/paths';

const standInBinary = (): string =>
  process.env.QUORVEL_NOTIFICATION_STANDIN_BIN ??
  path.join(repoRoot, 'build', 'shell', 'tests', 'quorvel-notification-standin');

interface Recorded {
  id: number;
  app_name: string;
  app_icon: string;
  summary: string;
  body: string;
  actions: string[];
  hints: Record<string, string>;
}

async function startStandIn(record: string): Promise<ChildProcess> {
  const child = spawn(standInBinary(), [record], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout! });
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error('the notification stand-in did not start')),
      10000,
    );
    lines.once('line', (line) => {
      clearTimeout(timer);
      if (line === 'ready') resolve();
      else reject(new Error(`stand-in: ${line}`));
    });
    child.once('exit', (code) => reject(new Error(`the stand-in ended with ${code}`)));
  });
  return child;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe('follow-up reminders on the desktop', () => {
  let profile: Profile;
  let record: string;
  let standIn: ChildProcess;
  let app: DesktopApp | undefined;

  const recorded = (): Recorded[] =>
    existsSync(record)
      ? readFileSync(record, 'utf8')
          .split('\n')
          .filter((line) => line !== '')
          .map((line) => JSON.parse(line) as Recorded)
      : [];

  async function untilRecorded(count: number, timeoutMs: number): Promise<Recorded[]> {
    const deadline = Date.now() + timeoutMs;
    while (recorded().length < count && Date.now() < deadline) await sleep(200);
    return recorded();
  }

  const sql = async (query: string, values: unknown[] = []) => {
    const result = await app!.invoke('plugin:sql|execute', {
      db: 'sqlite:tradewisp.db',
      query,
      values,
    });
    expect(result.ok, result.error).toBe(true);
  };

  beforeAll(async () => {
    profile = await createProfile();
    record = path.join(profile.root, 'notifications.jsonl');
    standIn = await startStandIn(record);
  });

  afterAll(async () => {
    await app?.close();
    standIn?.kill('SIGTERM');
  });

  it('a follow-up due in a few seconds gives exactly one notification, and its click opens the lead', async () => {
    app = await launchDesktop({ profile });
    await sql(
      'INSERT INTO leads (id, first_name, last_name, phone, status, visibility, lead_profile, gdpr_consent_at, created_at, updated_at) ' +
        "VALUES ('lead-ann', 'Ann', 'Lee', '+47 1', 'open', 'private', 'b2c', $1, $1, $1)",
      ['2025-01-01T00:00:00.000Z'],
    );
    // A time of its own (not a day's 12:00), four seconds from now.
    const due = new Date(Date.now() + 4000);
    due.setMilliseconds(250);
    await sql(
      'INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) ' +
        "VALUES ('fu-soon', 'lead-ann', 'phone', $1, NULL, $1, $1)",
      [due.toISOString()],
    );
    const first = await untilRecorded(1, 30000);
    expect(first).toHaveLength(1);
    expect(first[0]).toMatchObject({
      app_name: 'Quorvel Desktop',
      app_icon: 'com.tradewisp.desktop',
      summary: 'Follow-up due: Ann Lee',
      actions: ['default', 'Open lead'],
      hints: { 'desktop-entry': 'com.tradewisp.desktop' },
    });
    expect(first[0].body.startsWith('Phone · ')).toBe(true);
    expect(Date.now()).toBeGreaterThanOrEqual(due.getTime());
    // Another full look at the follow-ups announces nothing more.
    await sleep(16000);
    expect(recorded()).toHaveLength(1);

    execFileSync('gdbus', [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.Notifications',
      '--object-path',
      '/org/freedesktop/Notifications',
      '--method',
      'org.quorvel.test.NotificationStandIn.Click',
      String(first[0].id),
    ]);
    await app.session.until("return location.pathname === '/leads'", [], 10000);
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail-name]')?.textContent.includes('Ann Lee')",
      [],
      10000,
    );
    await app.close({ keepProfile: true });
    app = undefined;
  });

  it('sums up what is due today at the next start, in the right plural', async () => {
    app = await launchDesktop({ profile });
    const all = await untilRecorded(2, 20000);
    expect(all).toHaveLength(2);
    expect(all[1]).toMatchObject({
      summary: '1 follow-up due today',
      actions: ['default', 'Open agenda'],
    });
    execFileSync('gdbus', [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.Notifications',
      '--object-path',
      '/org/freedesktop/Notifications',
      '--method',
      'org.quorvel.test.NotificationStandIn.Click',
      String(all[1].id),
    ]);
    await app.session.until(
      "return location.pathname === '/' && location.hash === '#followup-agenda'",
    );
    // The summary's click adds the agenda to the dashboard.
    await app.session.waitFor('[data-testid=widget-followup-agenda]', 30000);
    // ... and stores it in the layout.
    const deadline = Date.now() + 10000;
    let stored = '';
    while (!stored.includes('followup_agenda') && Date.now() < deadline) {
      const read = await app.invoke('plugin:sql|select', {
        db: 'sqlite:tradewisp.db',
        query: "SELECT value FROM ui_settings WHERE key = 'dashboard.layout_v2'",
        values: [],
      });
      stored = JSON.stringify(read.value ?? '');
      await sleep(200);
    }
    expect(stored).toContain('followup_agenda');
  });
});
