// Import, undo, export, backup and restore in the real app. The native file chooser cannot
// be driven by WebDriver: under automation the app answers it with the path written into
// QUORVEL_AUTOMATION_CHOOSER_FILE.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProfile, launchDesktop, type DesktopApp, type Profile } from './support/desktop';
import { sqlite } from './support/sqliteCli';

describe('import, export, backup and restore', () => {
  let app: DesktopApp;
  let profile: Profile;
  let answerFile: string;
  let database: string;

  const answerChooser = (target: string) => writeFileSync(answerFile, target);
  const click = async (css: string) => app.session.click(await app.session.waitFor(css));
  const textOf = async (css: string) => app.session.text(await app.session.waitFor(css));
  const acceptConfirms = () => app.session.execute('window.confirm = () => true;');

  beforeAll(async () => {
    profile = await createProfile();
    answerFile = path.join(profile.root, 'chooser-answer');
    writeFileSync(answerFile, '');
    app = await launchDesktop({ profile, env: { QUORVEL_AUTOMATION_CHOOSER_FILE: answerFile } });
    database = path.join(profile.appDataDir, 'tradewisp.db');
    // A stored lead that the file's first row duplicates.
    const stored = await app.invoke('plugin:sql|execute', {
      db: 'sqlite:tradewisp.db',
      query:
        "INSERT INTO leads (id, first_name, last_name, email, status, visibility, lead_profile, gdpr_consent_at, created_at, updated_at) VALUES ('stored-ann', 'Ann', 'Lee', 'ann@example.com', 'open', 'private', 'b2c', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')",
      values: [],
    });
    expect(stored.ok).toBe(true);
  });

  afterAll(async () => {
    await app?.close();
  });

  it('previews and imports a file with one duplicate and one refused row, then undoes it', async () => {
    const csv = path.join(profile.root, 'contacts.csv');
    writeFileSync(
      csv,
      '\uFEFFFirst name;Last name;E-mail;Consent\r\n' +
        'Ann;Lee;ann@example.com;yes\r\n' +
        'Bo;Ek;bo@example.com;\r\n' +
        'Cy;Ng;cy@example.com;2025-03-01\r\n' +
        'Di;Ro;not-an-address;yes\r\n',
    );
    await app.session.navigate('quorvel://localhost/leads');
    await app.ready();
    await click('[data-testid=leads-import]');
    // The dialog opens on its first step's action, not on its close button.
    await app.session.until(
      "return document.activeElement?.dataset.testid === 'lead-import-choose'",
    );
    answerChooser(csv);
    await click('[data-testid=lead-import-choose]');
    await app.session.until(
      "const s = document.querySelector('[data-testid=lead-import-summary]'); return s && s.textContent.includes('2 new');",
    );
    expect(await textOf('[data-testid=lead-import-summary]')).toBe(
      '2 new, 0 updated, 1 skipped, 1 refused',
    );
    const outcomes = await app.session.execute<string[]>(
      "return [...document.querySelectorAll('[data-testid=lead-import-preview] tbody tr')].map((row) => row.dataset.outcome);",
    );
    expect(outcomes).toEqual(['skip', 'create', 'create', 'refuse']);

    await app.session.execute(
      "document.documentElement.setAttribute('data-quorvel-theme', 'dark')",
    );
    await app.screenshot('import-preview-dark');
    await app.session.execute(
      "document.documentElement.setAttribute('data-quorvel-theme', 'light')",
    );
    await app.screenshot('import-preview-light');
    // German at extra large text with a colour-vision palette: the longest texts, largest.
    const locale = (code: string) =>
      app.session.execute(
        `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localeSettings').setAppLocale('${code}')`,
      );
    await locale('de');
    await app.session.execute(
      `const root = document.documentElement;
       root.setAttribute('data-quorvel-text-scale', 'x-large');
       root.setAttribute('data-quorvel-palette', 'deuteranopia');`,
    );
    expect(await textOf('[data-testid=lead-import-start]')).toBe('2 Zeilen importieren');
    await app.screenshot('import-preview-de-x-large-deuteranopia');
    await locale('en');
    await app.session.execute(
      `const root = document.documentElement;
       root.setAttribute('data-quorvel-theme', 'dark');
       root.removeAttribute('data-quorvel-text-scale');
       root.removeAttribute('data-quorvel-palette');`,
    );

    await click('[data-testid=lead-import-start]');
    expect(await textOf('[data-testid=lead-import-result]')).toBe(
      'Import finished: 2 new, 0 updated, 1 skipped, 1 refused.',
    );
    expect(sqlite(database, 'SELECT first_name, status FROM leads ORDER BY first_name')).toBe(
      'Ann|open\nBo|blocked\nCy|open',
    );

    await acceptConfirms();
    await click('[data-testid=lead-import-undo]');
    expect(await textOf('[data-testid=lead-import-notice]')).toBe(
      'Import undone: 2 leads deleted, 0 restored.',
    );
    expect(sqlite(database, 'SELECT id FROM leads')).toBe('stored-ann');
    await click('[data-testid=lead-import-close]');
  });

  it('exports all leads to the chosen file', async () => {
    const target = path.join(profile.root, 'export.csv');
    await click('[data-testid=leads-export]');
    await app.session.until(
      "return document.activeElement?.dataset.testid === 'lead-export-start'",
    );
    await click('[data-testid=lead-export-all]');
    await click('[data-testid=lead-export-fields]');
    answerChooser(target);
    await click('[data-testid=lead-export-start]');
    expect(await textOf('[data-testid=lead-export-message]')).toBe(
      '1 lead exported to export.csv.',
    );
    const text = readFileSync(target, 'utf8');
    expect(text.startsWith('\uFEFFid,firstName,lastName,email,')).toBe(true);
    expect(text).toContain('stored-ann,Ann,Lee,ann@example.com,');
  });

  it('backs up into a chosen folder and restores that backup, keeping a copy', async () => {
    const folder = path.join(profile.root, 'my-backups');
    await app.session.navigate('quorvel://localhost/settings#settings-backup');
    await app.ready();
    answerChooser(folder);
    await click('[data-testid=backup-now]');
    expect(await textOf('[data-testid=backup-message]')).toMatch(
      /^Backup saved as quorvel-backup-/,
    );
    const [backup] = readdirSync(folder);
    expect(sqlite(path.join(folder, backup), 'SELECT id FROM leads')).toBe('stored-ann');

    sqlite(database, "UPDATE leads SET first_name = 'Changed' WHERE id = 'stored-ann'");
    answerChooser(path.join(folder, backup));
    await acceptConfirms();
    await app.screenshot('settings-backup');
    await click('[data-testid=backup-restore]');
    expect(await textOf('[data-testid=backup-message]')).toMatch(/^Backup restored\./);
    expect(sqlite(database, 'SELECT first_name FROM leads')).toBe('Ann');
    const kept = readdirSync(path.join(profile.appDataDir, 'backups')).filter((name) =>
      name.startsWith('quorvel-before-restore-'),
    );
    expect(kept).toHaveLength(1);
    expect(
      sqlite(path.join(profile.appDataDir, 'backups', kept[0]), 'SELECT first_name FROM leads'),
    ).toBe('Changed');
    // The page reloads and reads the restored database.
    await app.session.until(
      "return document.readyState === 'complete' && !!document.querySelector('[data-testid=settings-backup]')",
      [],
      15000,
    );
    expect(existsSync(path.join(profile.appDataDir, 'tradewisp.db.restore'))).toBe(false);
  });
});
