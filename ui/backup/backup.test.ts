// Backup and restore against the real SQL plugin and the chooser's test hook.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { getLocalDb } from '@/core/db';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  chooseFile,
  createBackup,
  fileErrorKey,
  inspectBackup,
  refusedBackupReason,
  restoreBackup,
  runAutomaticBackup,
} from '../files/fileCommands';

const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-backup-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;

const host = useQuorvelHost({ freshPerTest: true });

function sqlite(file: string, sql: string): string {
  return execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
}

async function choose(purpose: 'backup_folder' | 'restore_backup', target: string) {
  writeFileSync(answerFile, target);
  const chosen = await chooseFile(purpose, { title: 'x' });
  if (!chosen) throw new Error('chooser cancelled');
  return chosen;
}

async function insertLeadWithHistory(n: number): Promise<void> {
  const db = await getLocalDb();
  await db!.execute(
    'BEGIN IMMEDIATE;' +
      "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at) VALUES ($1, 'W', $2, 'open', 'private', 't', 't');" +
      "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) VALUES ($3, $1, 'lead_created', '', 't', 't');" +
      'COMMIT;',
    [`lead-${n}`, String(n), `history-${n}`],
  );
}

describe('backup', () => {
  it('a backup taken during writes is one consistent snapshot', async () => {
    let stop = false;
    let written = 0;
    const writer = (async () => {
      while (!stop) {
        await insertLeadWithHistory(written);
        written += 1;
      }
    })();
    while (written < 20) await new Promise((resolve) => setTimeout(resolve, 5));
    const folder = await choose('backup_folder', path.join(scratch, 'during-writes'));
    const made = await createBackup(folder.token);
    stop = true;
    await writer;

    expect(made.name).toMatch(/^quorvel-backup-\d{4}-\d{2}-\d{2}-\d{6}\.db$/);
    const file = path.join(scratch, 'during-writes', made.name);
    expect(sqlite(file, 'PRAGMA integrity_check')).toBe('ok');
    const leads = Number(sqlite(file, 'SELECT count(*) FROM leads'));
    expect(leads).toBeGreaterThanOrEqual(20);
    // Every lead with its history entry, none half-written.
    expect(sqlite(file, 'SELECT count(*) FROM lead_history')).toBe(String(leads));
    expect(sqlite(file, 'SELECT max(version) FROM _schema_migrations')).toBe(
      (
        await host.select<{ v: number }>('SELECT max(version) AS v FROM _schema_migrations')
      )[0].v.toString(),
    );
    expect(readdirSync(path.join(scratch, 'during-writes'))).toEqual([made.name]);
  });

  it('makes one automatic backup a day and keeps the newest seven', async () => {
    const folder = path.join(host.dataDir, 'backups');
    mkdirSync(folder, { recursive: true });
    for (let day = 1; day <= 8; day += 1)
      writeFileSync(path.join(folder, `quorvel-auto-2020-01-0${day}.db`), 'old');
    writeFileSync(path.join(folder, 'quorvel-before-restore-2020-01-01-000000.db'), 'kept');

    const first = await runAutomaticBackup(7);
    expect(first).toMatchObject({ created: true, kept: 7, removed: 2 });
    const second = await runAutomaticBackup(7);
    expect(second).toMatchObject({ created: false, kept: 7, removed: 0 });
    const names = readdirSync(folder).sort();
    expect(names).toContain(first.name);
    expect(names).toContain('quorvel-before-restore-2020-01-01-000000.db');
    expect(names).not.toContain('quorvel-auto-2020-01-01.db');
    expect(names).not.toContain('quorvel-auto-2020-01-02.db');
    expect(sqlite(path.join(folder, first.name!), 'PRAGMA integrity_check')).toBe('ok');
  });
});

describe('restore', () => {
  it.each([
    [
      'a text file',
      'notes.txt',
      (file: string) => writeFileSync(file, 'hello'.repeat(400)),
      'backup.errors.notDatabase',
    ],
    [
      "another program's database",
      'other.db',
      (file: string) => sqlite(file, 'CREATE TABLE t (x)'),
      'backup.errors.foreign',
    ],
    [
      'a database of a newer version',
      'newer.db',
      (file: string) => {
        execFileSync('cp', [host.dbFile, file]);
        sqlite(
          file,
          "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (99, 'future', 1, x'00', 1)",
        );
      },
      'backup.errors.newer',
    ],
    [
      'a database whose migration text differs',
      'modified.db',
      (file: string) => {
        execFileSync('cp', [host.dbFile, file]);
        sqlite(file, "UPDATE _schema_migrations SET checksum = x'00' WHERE version = 2");
      },
      'backup.errors.foreign',
    ],
  ])('refuses %s and changes nothing', async (_name, fileName, make, key) => {
    await insertLeadWithHistory(1);
    const file = path.join(scratch, `${Date.now()}-${fileName}`);
    make(file);
    const chosen = await choose('restore_backup', file);
    await expect(inspectBackup(chosen.token)).rejects.toSatisfy(
      (error) => fileErrorKey(error) === key,
    );
    await expect(restoreBackup(chosen.token)).rejects.toSatisfy(
      (error) => fileErrorKey(error) === key,
    );
    expect(await host.select('SELECT id FROM leads')).toEqual([{ id: 'lead-1' }]);
    expect(existsSync(path.join(host.dataDir, 'backups'))).toBe(false);
  });

  it('refuses a backup whose settings table is a view, naming it, and changes nothing', async () => {
    await insertLeadWithHistory(1);
    const file = path.join(scratch, `${Date.now()}-settings-view.db`);
    execFileSync('cp', [host.dbFile, file]);
    sqlite(
      file,
      "DROP TABLE ui_settings; CREATE VIEW ui_settings AS SELECT 'backups.auto' AS key, 'false' AS value",
    );
    const chosen = await choose('restore_backup', file);
    await expect(restoreBackup(chosen.token)).rejects.toSatisfy(
      (error) => refusedBackupReason(error) === 'ui_settings is a view, not a table',
    );
    expect(await host.select('SELECT id FROM leads')).toEqual([{ id: 'lead-1' }]);
  });

  it('replaces the database by a backup, keeps a copy of the replaced one, and serves it at once', async () => {
    await insertLeadWithHistory(1);
    const folder = await choose('backup_folder', path.join(scratch, 'restore-source'));
    const made = await createBackup(folder.token);
    await insertLeadWithHistory(2);
    await insertLeadWithHistory(3);

    const chosen = await choose('restore_backup', path.join(scratch, 'restore-source', made.name));
    expect(await inspectBackup(chosen.token)).toMatchObject({ name: made.name, leads: 1 });
    const restored = await restoreBackup(chosen.token);
    expect(restored.copyName).toMatch(/^quorvel-before-restore-/);

    // The page's handle keeps working: the same database URL now serves the backup.
    const db = await getLocalDb();
    expect(await db!.select('SELECT id FROM leads')).toEqual([{ id: 'lead-1' }]);
    const copy = path.join(host.dataDir, 'backups', restored.copyName);
    expect(sqlite(copy, 'SELECT count(*) FROM leads')).toBe('3');
    expect(readdirSync(host.dataDir).filter((name) => name.includes('.restore'))).toEqual([]);
    // The database in use cannot be chosen as its own backup.
    const self = await choose('restore_backup', host.dbFile);
    await expect(restoreBackup(self.token)).rejects.toThrow('file is the database in use');
  });

  it('an older backup is migrated on restore', async () => {
    const old = path.join(scratch, 'old.db');
    execFileSync('cp', [host.dbFile, old]);
    sqlite(
      old,
      'DROP TABLE lead_import_rows; DROP TABLE lead_imports; DROP TABLE lead_merge_moves; ' +
        'DROP TABLE lead_merges; DROP TABLE deleted_lead_history; DROP TABLE deleted_lead_followups; ' +
        'DROP TABLE deleted_leads; DROP INDEX idx_leads_status_updated; ' +
        'DROP INDEX idx_leads_pipeline_sums; DROP INDEX idx_leads_primary_contact; ' +
        'DROP TABLE followup_reminders; DROP INDEX idx_lead_followups_due; ' +
        'DROP INDEX idx_leads_email_key; DROP INDEX idx_leads_phone_key; ' +
        'DROP INDEX idx_leads_company_key; DROP TABLE lead_search; DROP TABLE lead_search_keys; DROP TABLE lead_change_counter; ' +
        'DROP INDEX idx_local_leads_list_order; DROP INDEX idx_local_leads_business_contact; ' +
        'DROP TRIGGER leads_search_insert; DROP TRIGGER leads_search_update; ' +
        'DROP TRIGGER leads_search_delete; DROP TRIGGER leads_count_insert; ' +
        'DROP TRIGGER leads_count_update; DROP TRIGGER leads_count_delete; ' +
        'DELETE FROM _schema_migrations WHERE version > 7;',
    );
    const chosen = await choose('restore_backup', old);
    expect((await inspectBackup(chosen.token)).schemaVersion).toBe(7);
    await restoreBackup(chosen.token);
    expect(await host.select('SELECT count(*) AS n FROM lead_imports')).toEqual([{ n: 0 }]);
    expect(await host.select('SELECT max(version) AS v FROM _schema_migrations')).toEqual([
      { v: 14 },
    ]);
    expect(await host.select('SELECT count(*) AS n FROM deleted_leads')).toEqual([{ n: 0 }]);
  });
});
