// Local leads repository: every statement on `leads` and the history entries of its writes.
// All values travel as bound parameters; no statement text is ever built from user input.
import { getLocalDb, type SqlDatabase } from '@/core/db';
import {
  BUSINESS_ONLY_FIELDS,
  INSERT_LEAD_SQL,
  LEAD_SELECT,
  UPDATE_LEAD_SQL,
  leadColumn,
  writableValues,
} from './leadColumns';
import {
  mapLeadRow,
  normalizeLeadStatus,
  nowIso,
  type Lead,
  type LeadPatch,
  type LeadInput,
} from './leadModel';
import {
  LEAD_LIST_ORDER,
  SqlParams,
  leadFilterSql,
  withFollowupBounds,
  type LeadListFilter,
} from './leadQueries';
import { isConsentOnly, mergeLeadPatch, previewProfileConversion } from './leadPatch';

export {
  mergeLeadPatch,
  previewProfileConversion,
  type ConvertibleLeadField,
  type MergedLead,
} from './leadPatch';

export { withFollowupBounds, type LeadListFilter, type LeadQuickFilter } from './leadQueries';

const INSERT_HISTORY_SQL =
  'INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, created_at) ' +
  'VALUES ($1, $2, NULL, $3, $4, $5, $6)';

const CONVERT_TO_B2C_SQL =
  'UPDATE leads SET lead_profile = $1, ' +
  BUSINESS_ONLY_FIELDS.map((field) => `${leadColumn(field)} = NULL`).join(', ') +
  ', updated_at = $2 WHERE id = $3';

const CONVERT_TO_B2B_SQL = 'UPDATE leads SET lead_profile = $1, updated_at = $2 WHERE id = $3';

const UPDATE_STATUS_SQL = 'UPDATE leads SET status = $1, updated_at = $2 WHERE id = $3';

function newId(): string {
  return crypto.randomUUID();
}

async function requireDb(): Promise<SqlDatabase> {
  const db = await getLocalDb();
  if (!db) throw new Error('NO_LOCAL_DB');
  return db;
}

async function readLead(db: SqlDatabase, id: string): Promise<Lead | null> {
  const rows = await db.select(`${LEAD_SELECT} WHERE id = $1`, [id]);
  return rows.length > 0 ? mapLeadRow(rows[0]) : null;
}

async function insertHistory(
  db: SqlDatabase,
  leadId: string,
  type: string,
  body: string,
  at: string,
): Promise<void> {
  const trimmedType = String(type ?? '').trim() || 'note';
  await db.execute(INSERT_HISTORY_SQL, [newId(), leadId, trimmedType, body, at, at]);
}

/** Builds the list statement and its parameters for a filter whose bounds are already set. */
export function buildLeadListQuery(filter: LeadListFilter): { sql: string; values: unknown[] } {
  const params = new SqlParams();
  const where = leadFilterSql(filter, params);
  return { sql: `${LEAD_SELECT} WHERE ${where}${LEAD_LIST_ORDER}`, values: params.values };
}

export async function listLocalLeads(filter: LeadListFilter = {}): Promise<Lead[]> {
  const bounded = withFollowupBounds(filter ?? {});
  const db = await getLocalDb();
  if (!db) return [];
  const { sql, values } = buildLeadListQuery(bounded);
  const rows = await db.select(sql, values);
  return rows.map(mapLeadRow);
}

export async function fetchRecentLeads(limit: number): Promise<Lead[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const whole = Math.floor(limit);
  const bounded = Number.isNaN(whole) ? 1 : Math.min(50, Math.max(1, whole));
  const rows = await db.select(`${LEAD_SELECT} ORDER BY updated_at DESC LIMIT $1`, [bounded]);
  return rows.map(mapLeadRow);
}

export async function getLocalLead(id: string): Promise<Lead | null> {
  const db = await requireDb();
  const rows = await db.select(`${LEAD_SELECT} WHERE id = $1 LIMIT 1`, [id]);
  return rows.length > 0 ? mapLeadRow(rows[0]) : null;
}

export async function appendLeadHistory(leadId: string, type: string, body: string): Promise<void> {
  const db = await requireDb();
  await insertHistory(db, leadId, type, body, nowIso());
}

export async function insertLocalLead(input: LeadInput): Promise<Lead> {
  const db = await requireDb();
  const profile = input.leadProfile ?? 'simple';
  const status = normalizeLeadStatus(profile, input.gdprConsentAt ?? null, input.status);
  const id = newId();
  const now = nowIso();
  await db.execute(INSERT_LEAD_SQL, [
    id,
    ...writableValues({ ...input, status, leadProfile: profile }),
    now,
    now,
  ]);
  const stored = await readLead(db, id);
  if (!stored) throw new Error('INSERT_VERIFY_FAILED');
  await appendLeadHistory(id, 'lead_created', `${input.firstName} ${input.lastName}`.trim());
  return stored;
}

export async function updateLocalLead(id: string, patch: LeadPatch): Promise<Lead> {
  const db = await requireDb();
  const stored = await getLocalLead(id);
  if (!stored) throw new Error('LEAD_NOT_FOUND');
  const merged = mergeLeadPatch(stored, patch);
  const profile = merged.leadProfile ?? 'simple';
  const status = normalizeLeadStatus(profile, merged.gdprConsentAt, merged.status);
  const result = await db.execute(UPDATE_LEAD_SQL, [
    ...writableValues({ ...merged, status, leadProfile: profile }),
    nowIso(),
    id,
  ]);
  if (result.rowsAffected === 0) throw new Error('LEAD_NOT_FOUND');
  const updated = await readLead(db, id);
  if (!updated) throw new Error('UPDATE_VERIFY_FAILED');
  if (!isConsentOnly(patch)) await appendLeadHistory(id, 'lead_updated', '');
  return updated;
}

export async function deleteLocalLead(id: string): Promise<void> {
  const db = await requireDb();
  const result = await db.execute('DELETE FROM leads WHERE id = $1', [id]);
  if (result.rowsAffected === 0) throw new Error('LEAD_NOT_FOUND');
}

export async function convertLeadProfile(
  id: string,
  target: 'b2c' | 'b2b',
  confirmClear = false,
): Promise<Lead> {
  const stored = await getLocalLead(id);
  if (!stored) throw new Error('LEAD_NOT_FOUND');
  const { fieldsToBeCleared } = previewProfileConversion(stored, target);
  if (fieldsToBeCleared.length > 0 && !confirmClear) throw new Error('confirm_clear_required');
  const db = await requireDb();
  const at = nowIso();
  if (target === 'b2c') await db.execute(CONVERT_TO_B2C_SQL, ['b2c', at, id]);
  else await db.execute(CONVERT_TO_B2B_SQL, ['b2b', at, id]);
  const converted = await readLead(db, id);
  if (!converted) throw new Error('UPDATE_VERIFY_FAILED');
  const targetProfile = target === 'b2c' ? 'b2c' : 'b2b';
  await insertHistory(db, id, 'profile_changed', `${stored.leadProfile}->${targetProfile}`, at);
  const status = normalizeLeadStatus(
    converted.leadProfile,
    converted.gdprConsentAt ?? null,
    converted.status,
  );
  if (status === converted.status) return converted;
  await db.execute(UPDATE_STATUS_SQL, [status, at, id]);
  const held = await readLead(db, id);
  if (!held) throw new Error('UPDATE_VERIFY_FAILED');
  await appendLeadHistory(id, 'lead_updated', '');
  return held;
}
