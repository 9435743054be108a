// Reading leads by windows: a filter's count, the list order's keys every `LEAD_PAGE_SIZE`
// rows (anchors), and the rows from an anchor on, all through the list-order index, so a
// window costs the same in a book of 100 000 leads as in one of 100. Search goes through
// the trigram index for terms of three characters or more and finds exactly what a scan
// over the same text finds. Used by the leads list; reusable wherever leads are listed.
import { getLocalDb, type SqlDatabase } from '@/core/db';
import { LEAD_SELECT } from './leadColumns';
import {
  defaultFollowupListHideDays,
  endOfLocalDayIso,
  followupCutoffIso,
  mapLeadRow,
  type Lead,
  type LeadStatus,
  type LeadVisibility,
} from './leadModel';

export type LeadQuickFilter = 'all' | 'b2c' | 'b2b' | 'email' | 'phone' | 'followup_today';

export interface LeadListFilter {
  status?: 'all' | LeadStatus;
  visibility?: 'all' | LeadVisibility;
  search?: string;
  quickFilter?: LeadQuickFilter;
  followupListHideDueOlderThanDays?: number;
  /** Set by `withFollowupBounds`; values passed in are ignored. */
  followupTodayStartIso?: string;
  followupTodayEndIso?: string;
}

export interface LeadQueryOptions {
  /** Leave out consumer and legacy leads that a business lead names as its contact. */
  hideContactPersons?: boolean;
  /** How the search is run: the index where it can serve the term (default), or a scan. */
  search?: 'auto' | 'scan';
}

/** Rows per page of a window, and the distance between two anchors. */
export const LEAD_PAGE_SIZE = 100;

const FOLLOWUP_DUE =
  'julianday(CASE WHEN length(trim(cast(next_followup_due_at AS TEXT))) > 0 ' +
  'THEN trim(cast(next_followup_due_at AS TEXT)) END)';

/** The text a search looks in, as the index stores it. */
const SEARCHED_TEXT =
  "lower(first_name || ' ' || last_name || ' ' || coalesce(email, '') || ' ' || " +
  "coalesce(phone, ''))";

const NO_DUE = '(next_followup_due_at IS NULL)';

/** The list's order: follow-ups due first (earliest first), then by last change; ties by id. */
export const LEAD_LIST_ORDER = ` ORDER BY ${NO_DUE}, next_followup_due_at ASC, updated_at DESC, id ASC`;

/** The same order inside one of the two groups (the planner then reads the index in order). */
const GROUP_ORDER = ' ORDER BY next_followup_due_at ASC, updated_at DESC, id ASC';

/** Trigrams need three characters; shorter terms are looked up by a scan. */
export function searchUsesIndex(term: string): boolean {
  return [...term].length >= 3;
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

/** Collects bound values and names their placeholders. */
export class SqlParams {
  readonly values: unknown[] = [];

  add(value: unknown): string {
    this.values.push(value);
    return `$${this.values.length}`;
  }
}

/** The conditions of a filter whose bounds are already set, joined by AND ("1 = 1" for none). */
export function leadFilterSql(
  filter: LeadListFilter,
  params: SqlParams,
  options: LeadQueryOptions = {},
): string {
  const parts = ['1 = 1'];
  const status = filter.status ?? 'all';
  if (status !== 'all') parts.push(`status = ${params.add(status)}`);
  const visibility = filter.visibility ?? 'all';
  if (visibility !== 'all') parts.push(`visibility = ${params.add(visibility)}`);
  switch (filter.quickFilter) {
    case 'b2c':
      parts.push("lead_profile IN ('b2c', 'simple')");
      break;
    case 'b2b':
      parts.push("lead_profile = 'b2b'");
      break;
    case 'email':
      parts.push("email IS NOT NULL AND trim(email) != ''");
      break;
    case 'phone':
      parts.push("phone IS NOT NULL AND trim(phone) != ''");
      break;
    case 'followup_today': {
      const start = filter.followupTodayStartIso;
      const end = filter.followupTodayEndIso;
      if (end !== undefined) {
        parts.push(`next_followup_due_at IS NOT NULL AND ${FOLLOWUP_DUE} IS NOT NULL`);
        if (start !== undefined) parts.push(`${FOLLOWUP_DUE} >= julianday(${params.add(start)})`);
        parts.push(`${FOLLOWUP_DUE} <= julianday(${params.add(end)})`);
      }
      break;
    }
    default:
      break;
  }
  const term = String(filter.search ?? '').trim();
  if (term !== '') {
    if (options.search !== 'scan' && searchUsesIndex(term)) {
      // The term as one quoted phrase: trigram phrases match where the text contains it.
      const phrase = params.add(term);
      parts.push(
        'id IN (SELECT k.lead_id FROM lead_search s JOIN lead_search_keys k ON k.key = s.rowid ' +
          `WHERE lead_search MATCH '"' || replace(lower(${phrase}), '"', '""') || '"')`,
      );
    } else {
      parts.push(`instr(${SEARCHED_TEXT}, lower(${params.add(term)})) > 0`);
    }
  }
  if (options.hideContactPersons) {
    // One list of the named persons per statement (a correlated NOT EXISTS would walk the
    // business leads once per row).
    parts.push(
      "(lead_profile = 'b2b' OR id NOT IN (SELECT trim(primary_contact_id) FROM leads " +
        "WHERE lead_profile = 'b2b' AND trim(primary_contact_id) != ''))",
    );
  }
  return parts.join(' AND ');
}

/** Where a row stands in the list order. */
export interface LeadOrderKey {
  noDue: boolean;
  due: string | null;
  updatedAt: string;
  id: string;
}

/** A filter's row count and the key of every `LEAD_PAGE_SIZE`-th row (row 0 first). */
export interface LeadWindowIndex {
  total: number;
  anchors: LeadOrderKey[];
}

async function requireDb(): Promise<SqlDatabase> {
  const db = await getLocalDb();
  if (!db) throw new Error('NO_LOCAL_DB');
  return db;
}

function keyOf(row: Record<string, unknown>): LeadOrderKey {
  const due = row.due;
  return {
    noDue: Number(row.no_due) === 1,
    due: due === null || due === undefined ? null : String(due),
    updatedAt: String(row.updated_at ?? ''),
    id: String(row.id ?? ''),
  };
}

/** The count and anchors of a filter (bounds already set), in one read. */
export async function readLeadWindowIndex(
  filter: LeadListFilter,
  options: LeadQueryOptions = {},
  pageSize: number = LEAD_PAGE_SIZE,
): Promise<LeadWindowIndex> {
  const db = await requireDb();
  const params = new SqlParams();
  const where = leadFilterSql(filter, params, options);
  const stride = params.add(Math.max(1, Math.floor(pageSize)));
  const rows = await db.select(
    'SELECT no_due, due, updated_at, id, total FROM (SELECT ' +
      `${NO_DUE} AS no_due, next_followup_due_at AS due, updated_at, id, ` +
      `row_number() OVER (${LEAD_LIST_ORDER.replace(' ORDER BY', 'ORDER BY')}) - 1 AS pos, ` +
      `count(*) OVER () AS total FROM leads WHERE ${where}) WHERE pos % ${stride} = 0 ORDER BY pos`,
    params.values,
  );
  return {
    total: rows.length > 0 ? Number(rows[0].total) : 0,
    anchors: rows.map(keyOf),
  };
}

/** Up to `limit` rows of a filter in list order, starting at the row whose key is `from`. */
export async function readLeadsFrom(
  filter: LeadListFilter,
  from: LeadOrderKey | null,
  limit: number,
  options: LeadQueryOptions = {},
): Promise<Lead[]> {
  const db = await requireDb();
  const take = Math.max(0, Math.floor(limit));
  const read = async (dueGroup: boolean, start: LeadOrderKey | null, count: number) => {
    const params = new SqlParams();
    const where = [leadFilterSql(filter, params, options), `${NO_DUE} = ${dueGroup ? 0 : 1}`];
    if (start) {
      const u = params.add(start.updatedAt);
      const i = params.add(start.id);
      const sameDue = `(updated_at < ${u} OR (updated_at = ${u} AND id >= ${i}))`;
      if (dueGroup) {
        const d = params.add(start.due);
        // The plain range lets the index seek; the rest places the start exactly.
        where.push(
          `next_followup_due_at >= ${d}`,
          `(next_followup_due_at > ${d} OR (next_followup_due_at = ${d} AND ${sameDue}))`,
        );
      } else {
        where.push(`updated_at <= ${u}`, sameDue);
      }
    }
    const rows = await db.select(
      `${LEAD_SELECT} WHERE ${where.join(' AND ')}${GROUP_ORDER} LIMIT ${params.add(count)}`,
      params.values,
    );
    return rows.map(mapLeadRow);
  };
  if (take === 0) return [];
  if (from && from.noDue) return read(false, from, take);
  const due = await read(true, from, take);
  if (due.length >= take) return due;
  return due.concat(await read(false, null, take - due.length));
}

/** Rows `page * pageSize` to the page's end, read from its anchor. */
export async function readLeadPage(
  filter: LeadListFilter,
  index: LeadWindowIndex,
  page: number,
  options: LeadQueryOptions = {},
  pageSize: number = LEAD_PAGE_SIZE,
): Promise<Lead[]> {
  const anchor = index.anchors[page];
  if (!anchor) return [];
  return readLeadsFrom(filter, anchor, pageSize, options);
}

/** Every lead of a filter in list order. For small results only (tests, short lists). */
export async function listLeads(
  filter: LeadListFilter,
  options: LeadQueryOptions = {},
): Promise<Lead[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const params = new SqlParams();
  const where = leadFilterSql(withFollowupBounds(filter), params, options);
  const rows = await db.select(`${LEAD_SELECT} WHERE ${where}${LEAD_LIST_ORDER}`, params.values);
  return rows.map(mapLeadRow);
}

/** Up to `limit` leads whose name, e-mail or phone contains the term, in list order. */
export async function searchLeads(term: string, limit = 20): Promise<Lead[]> {
  const text = term.trim();
  if (text === '') return [];
  await requireDb();
  return readLeadsFrom({ search: text }, null, limit);
}

/** A number that changes whenever a lead is created, changed or deleted. */
export async function readLeadChangeCount(): Promise<number> {
  const db = await requireDb();
  const rows = await db.select('SELECT changes FROM lead_change_counter WHERE id = 1', []);
  return rows.length > 0 ? Number(rows[0].changes) : 0;
}
