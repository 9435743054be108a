// Local leads repository: every statement on `leads` and the history entries of its writes.
// All values travel as bound parameters; no statement text is ever built from user input.
import { getLocalDb, type SqlDatabase } from '@/core/db';
import { moveLeadToDeleted } from './deletedLeads';
import {
  BUSINESS_ONLY_FIELDS,
  INSERT_LEAD_SQL,
  LEAD_SELECT,
  UPDATE_LEAD_SQL,
  leadColumn,
  writableValues,
} from './leadColumns';
import {
  defaultFollowupListHideDays,
  endOfLocalDayIso,
  followupCutoffIso,
  mapLeadRow,
  normalizeLeadStatus,
  nowIso,
  type Lead,
  type LeadPatch,
  type LeadInput,
  type LeadStatus,
  type LeadVisibility,
} from './leadModel';
import { isConsentOnly, mergeLeadPatch, previewProfileConversion } from './leadPatch';

export {
  mergeLeadPatch,
  previewProfileConversion,
  type ConvertibleLeadField,
  type MergedLead,
} from './leadPatch';

export type LeadQuickFilter = 'all' | 'b2c' | 'b2b' | 'email' | 'phone' | 'followup_today';

export interface LeadListFilter {
  status?: 'all' | LeadStatus;
  visibility?: 'all' | LeadVisibility;
  search?: string;
  quickFilter?: LeadQuickFilter;
  followupListHideDueOlderThanDays?: number;
  /** Set by `listLocalLeads` itself; values passed in are ignored. */
  followupTodayStartIso?: string;
  followupTodayEndIso?: string;
}

const INSERT_HISTORY_SQL =
  'INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, created_at) ' +
  'VALUES ($1, $2, NULL, $3, $4, $5, $6)';

const CONVERT_TO_B2C_SQL =
  'UPDATE leads SET lead_profile = $1, ' +
  BUSINESS_ONLY_FIELDS.map((field) => `${leadColumn(field)} = NULL`).join(', ') +
  ', updated_at = $2 WHERE id = $3';

const CONVERT_TO_B2B_SQL = 'UPDATE leads SET lead_profile = $1, updated_at = $2 WHERE id = $3';

const UPDATE_STATUS_SQL = 'UPDATE leads SET status = $1, updated_at = $2 WHERE id = $3';

const FOLLOWUP_DUE =
  'julianday(CASE WHEN length(trim(cast(next_followup_due_at AS TEXT))) > 0 ' +
  'THEN trim(cast(next_followup_due_at AS TEXT)) END)';

const LIST_ORDER =
  ' ORDER BY CASE WHEN next_followup_due_at IS NULL THEN 1 ELSE 0 END, ' +
  'next_followup_due_at ASC, updated_at DESC';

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
  const values: unknown[] = [];
  const param = (value: unknown): string => {
    values.push(value);
    return `$${values.length}`;
  };
  let sql = `${LEAD_SELECT} WHERE 1 = 1`;
  const status = filter.status ?? 'all';
  if (status !== 'all') sql += ` AND status = ${param(status)}`;
  const visibility = filter.visibility ?? 'all';
  if (visibility !== 'all') sql += ` AND visibility = ${param(visibility)}`;
  switch (filter.quickFilter) {
    case 'b2c':
      sql += " AND lead_profile IN ('b2c', 'simple')";
      break;
    case 'b2b':
      sql += " AND lead_profile = 'b2b'";
      break;
    case 'email':
      sql += " AND email IS NOT NULL AND trim(email) != ''";
      break;
    case 'phone':
      sql += " AND phone IS NOT NULL AND trim(phone) != ''";
      break;
    case 'followup_today': {
      const start = filter.followupTodayStartIso;
      const end = filter.followupTodayEndIso;
      if (start !== undefined && end !== undefined) {
        const s = param(start);
        const e = param(end);
        sql +=
          ` AND next_followup_due_at IS NOT NULL AND ${FOLLOWUP_DUE} IS NOT NULL` +
          ` AND ${FOLLOWUP_DUE} >= julianday(${s}) AND ${FOLLOWUP_DUE} <= julianday(${e})`;
      } else if (end !== undefined) {
        const e = param(end);
        sql +=
          ` AND next_followup_due_at IS NOT NULL AND ${FOLLOWUP_DUE} IS NOT NULL` +
          ` AND ${FOLLOWUP_DUE} <= julianday(${e})`;
      }
      break;
    }
    default:
      break;
  }
  const q = String(filter.search ?? '').trim();
  const a = param(q);
  const b = param(q);
  sql +=
    ` AND (${a} = '' OR instr(lower(first_name || ' ' || last_name || ' ' || ` +
    `coalesce(email, '') || ' ' || coalesce(phone, '')), lower(${b})) > 0)`;
  sql += LIST_ORDER;
  return { sql, values };
}

/** Fills in the follow-up window of "followup_today" (and drops it for other quick filters). */
export function withFollowupBounds(filter: LeadListFilter, now: Date = new Date()): LeadListFilter {
  const rest = { ...filter };
  delete rest.followupTodayStartIso;
  delete rest.followupTodayEndIso;
  if (filter.quickFilter !== 'followup_today') return rest;
  const hide = filter.followupListHideDueOlderThanDays;
  const days =
    typeof hide === 'number' && Number.isFinite(hide) ? hide : defaultFollowupListHideDays;
  const start = followupCutoffIso(days, now);
  rest.followupTodayEndIso = endOfLocalDayIso(now);
  if (start !== null) rest.followupTodayStartIso = start;
  return rest;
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
