/**
 * Local storage with legacy twins. Most stored values have a current key and a legacy
 * key of older versions: a read copies a value found only under the legacy key to the
 * current key and deletes the twin; a write deletes the twin.
 */

/** The page's local storage, or null where it cannot be reached. */
export function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Reads a value, migrating it from the legacy key when only that one is set.
 * Never throws: unreadable storage reads as nothing stored.
 */
export function readMigrated(key: string, legacyKey: string): string | null {
  const storage = pageStorage();
  if (!storage) return null;
  try {
    const current = storage.getItem(key);
    if (current !== null) return current;
    const legacy = storage.getItem(legacyKey);
    if (legacy === null) return null;
    try {
      storage.setItem(key, legacy);
      storage.removeItem(legacyKey);
    } catch {
      // The value is still usable when the copy cannot be written.
    }
    return legacy;
  } catch {
    return null;
  }
}

/** Writes a value under the current key and deletes the legacy twin. Failures reach the caller. */
export function writeCurrent(key: string, legacyKey: string, value: string): void {
  const storage = pageStorage();
  if (!storage) return;
  storage.setItem(key, value);
  storage.removeItem(legacyKey);
}
