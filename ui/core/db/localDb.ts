// The page's one shared connection to the local database, and its start-up status.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { isDesktopShell } from '@/core/bridge';
import { errorMessage } from '@/core/errors';
import { SqlDatabase } from './sqlDatabase';

export const LOCAL_DB_URL = 'sqlite:tradewisp.db';

export type LocalDbStatus =
  { kind: 'browser_preview' } | { kind: 'ready' } | { kind: 'error'; message: string };

let cached: SqlDatabase | null = null;

async function loadShared(): Promise<SqlDatabase> {
  if (cached) return cached;
  const db = await SqlDatabase.load(LOCAL_DB_URL);
  cached = db;
  return db;
}

/** The shared handle, or null outside the shell or when the database cannot be loaded. */
export async function getLocalDb(): Promise<SqlDatabase | null> {
  if (!isDesktopShell()) return null;
  try {
    return await loadShared();
  } catch {
    // A failed load is not remembered: the next call tries again.
    return null;
  }
}

/** The shared handle for a write: without one, fails with "NO_LOCAL_DB". */
export async function requireLocalDb(): Promise<SqlDatabase> {
  const db = await getLocalDb();
  if (!db) throw new Error('NO_LOCAL_DB');
  return db;
}

export async function probeLocalDb(): Promise<LocalDbStatus> {
  if (!isDesktopShell()) return { kind: 'browser_preview' };
  try {
    await loadShared();
    return { kind: 'ready' };
  } catch (reason) {
    cached = null;
    return { kind: 'error', message: errorMessage(reason) };
  }
}

/** Releases the shared handle (before a factory reset). Asks the shell to close every database. */
export async function closeLocalDb(): Promise<void> {
  const db = cached;
  if (!db) return;
  cached = null;
  try {
    await db.close();
  } catch {
    // The cache is already empty; nothing else to undo.
  }
}

/** Tests only: forgets the cached handle without sending anything (its shell is gone). */
export function forgetLocalDbForTests(): void {
  cached = null;
}

export const useLocalDbStore = defineStore('localDb', () => {
  const status = ref<LocalDbStatus | null>(null);

  async function init(): Promise<void> {
    status.value = await probeLocalDb();
  }

  return { status, init };
});
