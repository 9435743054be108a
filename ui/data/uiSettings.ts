// Installation-wide UI settings in the `ui_settings` table (key/value texts).
// Without a local database every read gives its default and every write does nothing.
import { getLocalDb, type SqlDatabase } from '@/core/db';
import {
  defaultDashboardLayout,
  resolveStoredDashboardLayout,
  serializeDashboardLayout,
  type DashboardLayout,
} from './dashboardLayout';

export const UI_SETTINGS_KEYS = Object.freeze({
  sidebarCollapsed: 'shell.sidebar_collapsed',
  dashboardLayout: 'dashboard.layout_v2',
  dashboardLayoutLegacy: 'dashboard.layout_v1',
  updaterSkippedVersion: 'updater.skipped_version',
} as const);

export type UiSettingKey = (typeof UI_SETTINGS_KEYS)[keyof typeof UI_SETTINGS_KEYS];

export const SELECT_UI_SETTING_SQL = 'SELECT value FROM ui_settings WHERE key = $1';
export const UPSERT_UI_SETTING_SQL =
  'INSERT INTO ui_settings (key, value) VALUES ($1, $2) ' +
  'ON CONFLICT(key) DO UPDATE SET value = excluded.value';
export const DELETE_UI_SETTING_SQL = 'DELETE FROM ui_settings WHERE key = $1';

export async function upsertUiSetting(db: SqlDatabase, key: string, value: string): Promise<void> {
  await db.execute(UPSERT_UI_SETTING_SQL, [key, value]);
}

export async function deleteUiSetting(db: SqlDatabase, key: string): Promise<void> {
  await db.execute(DELETE_UI_SETTING_SQL, [key]);
}

/** The stored text of a key, or null when the key is absent. */
export async function readUiSetting(db: SqlDatabase, key: string): Promise<string | null> {
  const rows = await db.select<{ value?: unknown }>(SELECT_UI_SETTING_SQL, [key]);
  if (rows.length === 0) return null;
  const value = rows[0].value;
  if (value === null || value === undefined) return null;
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export async function readSidebarCollapsed(): Promise<boolean> {
  const db = await getLocalDb();
  if (!db) return false;
  const text = await readUiSetting(db, UI_SETTINGS_KEYS.sidebarCollapsed);
  if (text === null) return false;
  try {
    return JSON.parse(text) === true;
  } catch {
    return false;
  }
}

export async function writeSidebarCollapsed(collapsed: boolean): Promise<void> {
  const db = await getLocalDb();
  if (!db) return;
  await upsertUiSetting(db, UI_SETTINGS_KEYS.sidebarCollapsed, collapsed ? 'true' : 'false');
}

export async function readSkippedUpdateVersion(): Promise<string | null> {
  const db = await getLocalDb();
  if (!db) return null;
  const text = await readUiSetting(db, UI_SETTINGS_KEYS.updaterSkippedVersion);
  const trimmed = text?.trim() ?? '';
  return trimmed === '' ? null : trimmed;
}

export async function writeSkippedUpdateVersion(version: string): Promise<void> {
  const db = await getLocalDb();
  if (!db) return;
  await upsertUiSetting(db, UI_SETTINGS_KEYS.updaterSkippedVersion, String(version ?? '').trim());
}

/**
 * Loads the dashboard layout. The legacy key is read only when the current key is absent; it
 * is then migrated to the current key and deleted, so the migration happens exactly once.
 */
export async function loadDashboardLayout(): Promise<DashboardLayout> {
  const db = await getLocalDb();
  if (!db) return defaultDashboardLayout();
  let candidate = await readUiSetting(db, UI_SETTINGS_KEYS.dashboardLayout);
  let legacy = false;
  if (candidate === null) {
    candidate = await readUiSetting(db, UI_SETTINGS_KEYS.dashboardLayoutLegacy);
    legacy = candidate !== null;
  }
  const resolved = resolveStoredDashboardLayout(candidate);
  if (resolved.shouldPersist || legacy) {
    await upsertUiSetting(db, UI_SETTINGS_KEYS.dashboardLayout, resolved.persistJson);
  }
  if (legacy) await deleteUiSetting(db, UI_SETTINGS_KEYS.dashboardLayoutLegacy);
  return resolved.layout;
}

/** Validates and stores the layout in canonical form; an invalid layout writes nothing. */
export async function saveDashboardLayout(layout: DashboardLayout): Promise<void> {
  const db = await getLocalDb();
  if (!db) return;
  const text = serializeDashboardLayout(layout);
  await upsertUiSetting(db, UI_SETTINGS_KEYS.dashboardLayout, text);
  await deleteUiSetting(db, UI_SETTINGS_KEYS.dashboardLayoutLegacy);
}
