/**
 * Local-storage access for the language and format choices. Each choice has a
 * current key and a legacy twin: a read copies a legacy value to the current
 * key and deletes the twin; a write deletes the twin.
 */

export const APP_LOCALE_KEY = 'quorvel_app_locale_v1';
export const APP_LOCALE_LEGACY_KEY = 'tradewisp_app_locale_v1';
export const FORMAT_LOCALE_KEY = 'quorvel_format_locale_v1';
export const FORMAT_LOCALE_LEGACY_KEY = 'tradewisp_format_locale_v1';

/** The page's local storage, or null where it cannot be reached. */
export function pageStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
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
