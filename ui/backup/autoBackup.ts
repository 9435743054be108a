// The daily automatic backup: on by default (installation-wide setting "backup.auto_daily"),
// checked at start-up and every hour while the app runs, so an app left open over midnight
// still makes the next day's backup. The shell makes at most one per day and keeps seven.
import { isDesktopShell } from '@/core/bridge';
import { getLocalDb } from '@/core/db';
import { readUiSetting, upsertUiSetting } from '@/data/uiSettings';
import { runAutomaticBackup, type AutoBackupResult } from '../files/fileCommands';

export const AUTO_BACKUP_SETTING = 'backup.auto_daily';
export const AUTO_BACKUP_KEEP = 7;
export const AUTO_BACKUP_CHECK_MS = 3_600_000;

/** On unless the setting holds exactly false. */
export async function readAutoBackupEnabled(): Promise<boolean> {
  const db = await getLocalDb();
  if (!db) return false;
  try {
    return (await readUiSetting(db, AUTO_BACKUP_SETTING)) !== 'false';
  } catch {
    return true;
  }
}

export async function writeAutoBackupEnabled(enabled: boolean): Promise<void> {
  const db = await getLocalDb();
  if (!db) throw new Error('NO_LOCAL_DB');
  await upsertUiSetting(db, AUTO_BACKUP_SETTING, enabled ? 'true' : 'false');
}

/** Makes today's backup when it is due and switched on; null when nothing was asked. */
export async function runDueAutomaticBackup(): Promise<AutoBackupResult | null> {
  if (!isDesktopShell() || !(await readAutoBackupEnabled())) return null;
  return runAutomaticBackup(AUTO_BACKUP_KEEP);
}

/** Starts the checks; returns the function that stops them. Failures go to the console. */
export function startAutomaticBackups(every = AUTO_BACKUP_CHECK_MS): () => void {
  const check = () =>
    runDueAutomaticBackup().catch((reason) =>
      console.warn('Quorvel automatic backup failed:', reason),
    );
  void check();
  const timer = setInterval(check, every);
  return () => clearInterval(timer);
}
