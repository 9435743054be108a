// The shell's file chooser and the commands that read, write and back up through it. The
// page never names a path: the chooser answers a token for the file the user picked, and
// each command accepts only tokens chosen for its purpose.
import { invoke } from '@/core/bridge';
import { errorMessage } from '@/core/errors';

export type FilePurpose =
  'import_csv' | 'export_csv' | 'export_ics' | 'backup_folder' | 'restore_backup';

export interface ChosenFile {
  token: string;
  /** The file or folder name, without its folder. */
  name: string;
}

export interface ChooseOptions {
  /** Title of the chooser window, in the interface language. */
  title: string;
  /** Name of the file filter ("CSV files"). */
  filterName?: string;
  /** Saving: the proposed file name. */
  suggestedName?: string;
}

/** Opens the native chooser; null when the user cancelled. */
export async function chooseFile(
  purpose: FilePurpose,
  options: ChooseOptions,
): Promise<ChosenFile | null> {
  const answer = await invoke<ChosenFile | null>('plugin:files|choose', { purpose, ...options });
  return answer && typeof answer.token === 'string' ? answer : null;
}

export interface TextFile {
  text: string;
  encoding: 'utf-8' | 'windows-1252';
  /** The file's size in bytes. */
  bytes: number;
  /** Bytes that were not UTF-8 in a file read as UTF-8, each now U+FFFD. */
  replaced: number;
}

export interface TextPiece extends TextFile {
  /** File offset after this piece, and whether it was the last. */
  offset: number;
  done: boolean;
}

/** Reads a chosen file whole; the token ends with it. */
export function readChosenText(token: string): Promise<TextFile> {
  return invoke<TextFile>('plugin:files|read_text', { token });
}

/**
 * Reads a chosen file in pieces of about `chunkBytes` bytes, a smaller first one so that the
 * first rows show at once (never cut inside a character),
 * one bridge call each; the token ends with the last piece. Breaking out of the loop gives
 * the file up.
 */
export async function* readChosenTextPieces(
  token: string,
  chunkBytes = 1024 * 1024,
  firstChunkBytes = Math.min(chunkBytes, 128 * 1024),
): AsyncGenerator<TextPiece> {
  let done = false;
  let first = true;
  try {
    while (!done) {
      const piece = await invoke<TextPiece>('plugin:files|read_text', {
        token,
        chunkBytes: first ? firstChunkBytes : chunkBytes,
      });
      first = false;
      done = piece.done;
      yield piece;
    }
  } finally {
    if (!done) await releaseChosenFile(token).catch(() => false);
  }
}

/** Writes a chosen file whole; the token ends with it. */
export function writeChosenText(token: string, text: string): Promise<{ bytes: number }> {
  return invoke<{ bytes: number }>('plugin:files|write_text', { token, text });
}

/**
 * Writes a chosen file piece by piece: the target is replaced only when `finish` is called
 * (`abandon` leaves it as it was).
 */
export function writeChosenTextPieces(token: string) {
  return {
    write: (text: string) =>
      invoke<{ bytes: number }>('plugin:files|write_text', { token, text, final: false }),
    finish: (text = '') => invoke<{ bytes: number }>('plugin:files|write_text', { token, text }),
    abandon: () => releaseChosenFile(token).catch(() => false),
  };
}

/**
 * Appends the rows of a query as CSV lines to the writing of a file chosen for a CSV export
 * (begun with `writeChosenTextPieces`): the shell writes them straight from the database. The
 * query's first column is the key of the next page: not written, its last value answered.
 */
export function writeChosenCsvRows(
  token: string,
  db: string,
  query: string,
  values: unknown[],
  delimiter: ',' | ';' | '\t',
): Promise<{ rows: number; last: number | string | null }> {
  return invoke('plugin:export|csv_rows', { token, db, query, values, delimiter, keyed: true });
}

/** Gives a chosen file up (a reading or writing that will not go on). */
export function releaseChosenFile(token: string): Promise<boolean> {
  return invoke<boolean>('plugin:files|release', { token });
}

export interface BackupFile {
  name: string;
  bytes: number;
}

/** "Back up now" into a folder chosen with purpose "backup_folder". */
export function createBackup(folderToken: string): Promise<BackupFile> {
  return invoke<BackupFile>('plugin:backup|create', { token: folderToken });
}

export interface AutoBackupResult {
  created: boolean;
  name?: string;
  kept: number;
  removed: number;
}

/** Today's automatic backup when there is none yet, keeping the newest `keep`. */
export function runAutomaticBackup(keep = 7): Promise<AutoBackupResult> {
  return invoke<AutoBackupResult>('plugin:backup|auto', { keep });
}

export interface BackupSummary {
  name: string;
  schemaVersion: number;
  leads: number;
}

export function inspectBackup(token: string): Promise<BackupSummary> {
  return invoke<BackupSummary>('plugin:backup|inspect', { token });
}

export interface RestoreResult {
  /** Name of the copy of the replaced database, in the app's backup folder. */
  copyName: string;
  schemaVersion: number;
  leads: number;
}

export function restoreBackup(token: string): Promise<RestoreResult> {
  return invoke<RestoreResult>('plugin:backup|restore', { token });
}

/** Shell error texts with a catalogue message of their own, by catalogue key. */
const KNOWN_ERRORS: Readonly<Record<string, string>> = {
  'file is not a database': 'backup.errors.notDatabase',
  'file is not a database of this app': 'backup.errors.foreign',
  'backup is from a newer version of the app': 'backup.errors.newer',
  'backup is damaged': 'backup.errors.damaged',
  'disk full': 'backup.errors.diskFull',
  'backup is too large': 'backup.errors.tooLarge',
  'backup took too long to read': 'backup.errors.tooSlow',
  'file is the database in use': 'backup.errors.inUse',
  'file is not a text file': 'leadImport.errors.notCsv',
  'file is too large': 'leadImport.errors.tooLarge',
  'file not found': 'backup.errors.missing',
  'file was replaced after it was chosen': 'chosenFiles.replaced',
};

/** The catalogue key for a known shell failure, or null (show the raw text then). */
export function fileErrorKey(reason: unknown): string | null {
  return KNOWN_ERRORS[errorMessage(reason)] ?? null;
}

const REFUSED_BACKUP_PREFIX = 'backup cannot be restored: ';

/**
 * What a refused backup holds that the app never writes (the shell names it, such as
 * "leads row 3: lead_profile is not a known profile"), or null for other failures.
 */
export function refusedBackupReason(reason: unknown): string | null {
  const message = errorMessage(reason);
  return message.startsWith(REFUSED_BACKUP_PREFIX)
    ? message.slice(REFUSED_BACKUP_PREFIX.length)
    : null;
}

export { errorMessage as fileErrorText };
