// Local leads repository: every statement on `leads` and the history entries of its writes.
// All values travel as bound parameters; no statement text is ever built from user input.
import { getLocalDb, requireLocalDb, type SqlDatabase } from '@/core/db';
import { moveLeadToDeleted } from './deletedLeads';
import {
  BUSINESS_ONLY_FIELDS,
  INSERT_LEAD_SQL,
  LEAD_SELECT,
  UPDATE_LEAD_SQL,
  WRITABLE_LEAD_COLUMNS,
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
  const db = await requireLocalDb();
  const rows = await db.select(`${LEAD_SELECT} WHERE id = $1 LIMIT 1`, [id]);
  return rows.length > 0 ? mapLeadRow(rows[0]) : null;
}

export async function appendLeadHistory(leadId: string, type: string, body: string): Promise<void> {
  const db = await requireLocalDb();
  await insertHistory(db, leadId, type, body, nowIso());
}

// A write and its history entry travel as one statement text in one transaction: one
// command over the bridge, and never a lead without its entry. The pool rolls back a text
// that failed half-way.
const HISTORY_AFTER_INSERT = (() => {
  const n = 1 + WRITABLE_LEAD_COLUMNS.length + 2; // id, the writable columns, the timestamps
  return (
    'INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, created_at) ' +
    `VALUES ($${n + 1}, $1, NULL, 'lead_created', $${n + 2}, $${n}, $${n})`
  );
})();

const HISTORY_AFTER_UPDATE = (() => {
  const n = WRITABLE_LEAD_COLUMNS.length + 2; // the writable columns, updated_at, id
  return (
    'INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, created_at) ' +
    `SELECT $${n + 1}, $${n}, NULL, 'lead_updated', '', $${n - 1}, $${n - 1} ` +
    `WHERE changes() > 0`
  );
})();

const inTransaction = (...statements: string[]) =>
  ['BEGIN IMMEDIATE;', ...statements.map((sql) => `${sql};`), 'COMMIT;'].join('\n');

export async function insertLocalLead(input: LeadInput): Promise<Lead> {
  const db = await requireLocalDb();
  const profile = input.leadProfile ?? 'simple';
  const status = normalizeLeadStatus(profile, input.gdprConsentAt ?? null, input.status);
  const id = newId();
  const now = nowIso();
  await db.execute(inTransaction(INSERT_LEAD_SQL, HISTORY_AFTER_INSERT), [
    id,
    ...writableValues({ ...input, status, leadProfile: profile }),
    now,
    now,
    newId(),
    `${input.firstName} ${input.lastName}`.trim(),
  ]);
  const stored = await readLead(db, id);
  if (!stored) throw new Error('INSERT_VERIFY_FAILED');
  return stored;
}

export async function updateLocalLead(id: string, patch: LeadPatch): Promise<Lead> {
  const db = await requireLocalDb();
  const stored = await getLocalLead(id);
  if (!stored) throw new Error('LEAD_NOT_FOUND');
  const merged = mergeLeadPatch(stored, patch);
  const profile = merged.leadProfile ?? 'simple';
  const status = normalizeLeadStatus(profile, merged.gdprConsentAt, merged.status);
  const values = [...writableValues({ ...merged, status, leadProfile: profile }), nowIso(), id];
  if (isConsentOnly(patch)) {
    const result = await db.execute(UPDATE_LEAD_SQL, values);
    if (result.rowsAffected === 0) throw new Error('LEAD_NOT_FOUND');
  } else {
    await db.execute(inTransaction(UPDATE_LEAD_SQL, HISTORY_AFTER_UPDATE), [...values, newId()]);
  }
  const updated = await readLead(db, id);
  if (!updated) throw new Error('LEAD_NOT_FOUND');
  return updated;
}

/** Moves the lead with its history and follow-ups to recently deleted (see deletedLeads.ts). */
export async function deleteLocalLead(id: string): Promise<void> {
  await moveLeadToDeleted(id);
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
  const db = await requireLocalDb();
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
