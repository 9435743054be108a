// Reading leads by windows: a filter's count, and the rows from a place in the list order on
// (or up to it), through the list-order index, so a window costs the same in a book of
// 100 000 leads as in one of 100; a far window's first key is found by walking that index
// from the nearer end. Search goes through the trigram index for terms of three characters
// or more and finds exactly what a scan over the same text finds. Used by the leads list;
// reusable wherever leads are listed.
import { getLocalDb, requireLocalDb, type SqlDatabase } from '@/core/db';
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
  /**
   * How the search is run: the index where it can serve the term (default); a scan; for a
   * term known to be rare, its matches read first and only they ordered; for a term known to
   * be common, rows checked one by one as the list order is walked, counted in the index.
   */
  search?: 'auto' | 'scan' | 'matches' | 'common';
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
    if (options.search !== 'scan' && options.search !== 'common' && searchUsesIndex(term)) {
      // The term as one quoted phrase: trigram phrases match where the text contains it.
      parts.push(
        'id IN (SELECT k.lead_id FROM lead_search s JOIN lead_search_keys k ON k.key = s.rowid ' +
          `WHERE lead_search MATCH ${phraseSql(params, term)})`,
      );
    } else {
      parts.push(`instr(${SEARCHED_TEXT}, lower(${params.add(term)})) > 0`);
    }
  }
  if (options.hideContactPersons) {
    // Looked up per row in the index of business leads by the contact they name; the
    // comparison must carry no affinity (`+`) for that expression index to serve it.
    parts.push(
      "(lead_profile = 'b2b' OR NOT EXISTS (SELECT 1 FROM leads b WHERE b.lead_profile = 'b2b' " +
        "AND trim(b.primary_contact_id) = +leads.id AND trim(b.primary_contact_id) != ''))",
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

/** A lead with its place in the list order. */
export interface KeyedLead {
  lead: Lead;
  key: LeadOrderKey;
}

/** The list order reversed, so that the index is read backwards from the list's end. */
const REVERSE_LIST_ORDER = ` ORDER BY ${NO_DUE} DESC, next_followup_due_at DESC, updated_at ASC, id DESC`;

/** `GROUP_ORDER` reversed. */
const REVERSE_GROUP_ORDER = ' ORDER BY next_followup_due_at DESC, updated_at ASC, id DESC';

/** The columns of a key, as stored (the lead's own fields may be tidied when read). */
const KEY_COLUMNS =
  `${NO_DUE} AS key_no_due, next_followup_due_at AS key_due, updated_at AS key_updated_at, ` +
  'id AS key_id';

const KEYED_SELECT = LEAD_SELECT.replace(/ FROM leads$/, `, ${KEY_COLUMNS} FROM leads`);

/** A search finding at least this many leads reads its windows by walking the list order. */
export const BROAD_SEARCH_MATCHES = 2000;

function keyOf(row: Record<string, unknown>): LeadOrderKey {
  const due = row.key_due;
  return {
    noDue: Number(row.key_no_due) === 1,
    due: due === null || due === undefined ? null : String(due),
    updatedAt: String(row.key_updated_at ?? ''),
    id: String(row.key_id ?? ''),
  };
}

function keyedOf(row: Record<string, unknown>): KeyedLead {
  return { lead: mapLeadRow(row), key: keyOf(row) };
}

/** The search term of a filter that the trigram index serves, or null. */
function indexedTerm(filter: LeadListFilter, options: LeadQueryOptions): string | null {
  const term = String(filter.search ?? '').trim();
  return term !== '' && options.search !== 'scan' && searchUsesIndex(term) ? term : null;
}

/** Whether the filter sets nothing but (at most) a search. */
function onlySearch(filter: LeadListFilter): boolean {
  const quick = filter.quickFilter ?? 'all';
  return (
    (filter.status ?? 'all') === 'all' &&
    (filter.visibility ?? 'all') === 'all' &&
    (quick === 'all' || (quick === 'followup_today' && filter.followupTodayEndIso === undefined))
  );
}

/** The trigram phrase of a term: the whole term, quoted. */
function phraseSql(params: SqlParams, term: string): string {
  return `'"' || replace(lower(${params.add(term)}), '"', '""') || '"'`;
}

/** Counts the index's matches of a term, stopping at `BROAD_SEARCH_MATCHES`. */
function broadProbeSql(params: SqlParams, term: string): string {
  return (
    'SELECT count(*) FROM (SELECT 1 FROM lead_search WHERE lead_search MATCH ' +
    `${phraseSql(params, term)} LIMIT ${params.add(BROAD_SEARCH_MATCHES)})`
  );
}

/**
 * How a filter's windows look up its search: a term that many leads contain is checked row by
 * row while the list order is walked (the first rows turn up at once); a rarer one's matches
 * are read from the index and only they are ordered. Both find the same leads.
 */
export async function searchFormFor(
  filter: LeadListFilter,
  options: LeadQueryOptions = {},
): Promise<LeadQueryOptions> {
  const term = indexedTerm(filter, options);
  if (term === null) return options;
  const db = await requireLocalDb();
  const params = new SqlParams();
  const rows = await db.select(`SELECT (${broadProbeSql(params, term)}) AS found`, params.values);
  const broad = rows.length > 0 && Number(rows[0].found) >= BROAD_SEARCH_MATCHES;
  return { ...options, search: broad ? 'common' : 'matches' };
}

/** Above this many matches a search with nothing else set is counted in the index alone. */
export const COUNT_IN_INDEX_MATCHES = 30000;

/**
 * The statement counting a filter's leads (bounds already set). A search is counted from its
 * matches; with nothing else set, its matches are counted in the index first, and when they
 * are very many, that count less the hidden persons among them is the list's.
 */
export function leadCountSql(
  filter: LeadListFilter,
  options: LeadQueryOptions = {},
  countInIndexFrom: number = COUNT_IN_INDEX_MATCHES,
): { sql: string; values: unknown[] } {
  const params = new SqlParams();
  const term = indexedTerm(filter, options.search === 'scan' ? options : {});
  const count = (from: string, where: string) => `SELECT count(*) FROM ${from} WHERE ${where}`;
  const result = (sql: string) => ({ sql: `SELECT (${sql}) AS list_total`, values: params.values });
  if (term === null) return result(count('leads', leadFilterSql(filter, params, options)));
  const byMatches = { ...options, search: 'matches' as const };
  const source = windowSource(filter, byMatches, params);
  const fromMatches = count(source.from, source.where);
  if (!onlySearch(filter)) return result(fromMatches);
  const phrase = phraseSql(params, term);
  const inIndex = count('lead_search', `lead_search MATCH ${phrase}`);
  if (!options.hideContactPersons) return result(inIndex);
  // The hidden persons among the matches, read one by one (their text searched directly).
  const hiddenMatches = count(
    'leads',
    "lead_profile != 'b2b' AND id IN (SELECT trim(primary_contact_id) FROM leads " +
      "WHERE lead_profile = 'b2b' AND trim(primary_contact_id) != '') AND " +
      leadFilterSql(filter, params, { search: 'scan' }),
  );
  const many = params.add(countInIndexFrom);
  // The index's count decides; only the branch taken is run.
  return result(
    `SELECT CASE WHEN n >= ${many} THEN n - (${hiddenMatches}) ELSE (${fromMatches}) END ` +
      `FROM (${inIndex.replace('SELECT count(*)', 'SELECT count(*) AS n')})`,
  );
}

/**
 * The rows a window statement reads from: the leads, or for a rare term its matches joined to
 * their leads (so the list-order index is not walked in search of them).
 */
function windowSource(
  filter: LeadListFilter,
  options: LeadQueryOptions,
  params: SqlParams,
): { from: string; where: string } {
  const term = options.search === 'matches' ? indexedTerm(filter, {}) : null;
  if (term === null) return { from: 'leads', where: leadFilterSql(filter, params, options) };
  const from =
    '(SELECT k.lead_id FROM lead_search s JOIN lead_search_keys k ON k.key = s.rowid ' +
    `WHERE lead_search MATCH ${phraseSql(params, term)}) m CROSS JOIN leads ON leads.id = m.lead_id`;
  return { from, where: leadFilterSql({ ...filter, search: '' }, params, options) };
}

/** How many leads a filter (bounds already set) lists. */
export async function countLeads(
  filter: LeadListFilter,
  options: LeadQueryOptions = {},
): Promise<number> {
  const db = await requireLocalDb();
  const { sql, values } = leadCountSql(filter, options);
  const rows = await db.select(sql, values);
  return rows.length > 0 ? Number(rows[0].list_total) : 0;
}

/**
 * The key of the row at `position` of a filter's list of `total` rows, found by walking the
 * list-order index from the nearer end (null past the end).
 */
export async function readLeadKeyAt(
  filter: LeadListFilter,
  position: number,
  total: number,
  options: LeadQueryOptions = {},
): Promise<LeadOrderKey | null> {
  const db = await requireLocalDb();
  const at = Math.max(0, Math.floor(position));
  if (at >= total) return null;
  const fromEnd = total - 1 - at < at;
  const params = new SqlParams();
  const { from, where } = windowSource(filter, options, params);
  const skip = params.add(fromEnd ? Math.max(0, total - 1 - at) : at);
  const rows = await db.select(
    `SELECT ${KEY_COLUMNS} FROM ${from} WHERE ${where}` +
      `${fromEnd ? REVERSE_LIST_ORDER : LEAD_LIST_ORDER} LIMIT 1 OFFSET ${skip}`,
    params.values,
  );
  return rows.length > 0 ? keyOf(rows[0]) : null;
}

/** Where a read of one of the list's two groups (follow-up due or not) starts. */
export interface LeadGroupRead {
  dueGroup: boolean;
  /** Forwards from this key on, or backwards from the row before it; null: the group's end. */
  bound: LeadOrderKey | null;
  backwards: boolean;
  limit: number;
  /** Rows skipped first. */
  offset?: number;
}

/** The statement reading rows of one group, from or up to a key, in the index's order. */
export function leadGroupSql(
  filter: LeadListFilter,
  options: LeadQueryOptions,
  read: LeadGroupRead,
): { sql: string; values: unknown[] } {
  const { dueGroup, bound, backwards } = read;
  const params = new SqlParams();
  const source = windowSource(filter, options, params);
  const where = [source.where, `${NO_DUE} = ${dueGroup ? 0 : 1}`];
  if (bound) {
    const u = params.add(bound.updatedAt);
    const i = params.add(bound.id);
    // Forwards from the key itself; backwards from the row before it.
    const sameDue = backwards
      ? `(updated_at > ${u} OR (updated_at = ${u} AND id < ${i}))`
      : `(updated_at < ${u} OR (updated_at = ${u} AND id >= ${i}))`;
    if (dueGroup) {
      const d = params.add(bound.due);
      // The plain range lets the index seek; the rest places the start exactly.
      where.push(
        backwards ? `next_followup_due_at <= ${d}` : `next_followup_due_at >= ${d}`,
        `(next_followup_due_at ${backwards ? '<' : '>'} ${d} OR ` +
          `(next_followup_due_at = ${d} AND ${sameDue}))`,
      );
    } else {
      where.push(backwards ? `updated_at >= ${u}` : `updated_at <= ${u}`, sameDue);
    }
  }
  const select = KEYED_SELECT.replace(/ FROM leads$/, ` FROM ${source.from}`);
  return {
    sql:
      `${select} WHERE ${where.join(' AND ')}` +
      `${backwards ? REVERSE_GROUP_ORDER : GROUP_ORDER} LIMIT ${params.add(read.limit)}` +
      (read.offset ? ` OFFSET ${params.add(read.offset)}` : ''),
    values: params.values,
  };
}

async function readGroup(
  db: SqlDatabase,
  filter: LeadListFilter,
  options: LeadQueryOptions,
  dueGroup: boolean,
  bound: LeadOrderKey | null,
  backwards: boolean,
  limit: number,
): Promise<KeyedLead[]> {
  const { sql, values } = leadGroupSql(filter, options, { dueGroup, bound, backwards, limit });
  const keyed = (await db.select(sql, values)).map(keyedOf);
  return backwards ? keyed.reverse() : keyed;
}

/**
 * The key of the row `distance` rows after the row whose key is `from`, walking its group
 * (null when the group ends before).
 */
export async function readLeadKeyAfter(
  filter: LeadListFilter,
  from: LeadOrderKey,
  distance: number,
  options: LeadQueryOptions = {},
): Promise<LeadOrderKey | null> {
  const db = await requireLocalDb();
  const { sql, values } = leadGroupSql(filter, options, {
    dueGroup: !from.noDue,
    bound: from,
    backwards: false,
    limit: 1,
    offset: Math.max(0, Math.floor(distance)),
  });
  const rows = await db.select(sql, values);
  return rows.length > 0 ? keyOf(rows[0]) : null;
}

/** Up to `limit` rows of a filter in list order, from the row whose key is `from` on. */
export async function readKeyedLeadsFrom(
  filter: LeadListFilter,
  from: LeadOrderKey | null,
  limit: number,
  options: LeadQueryOptions = {},
): Promise<KeyedLead[]> {
  const db = await requireLocalDb();
  const take = Math.max(0, Math.floor(limit));
  if (take === 0) return [];
  if (from && from.noDue) return readGroup(db, filter, options, false, from, false, take);
  const due = await readGroup(db, filter, options, true, from, false, take);
  if (due.length >= take) return due;
  return due.concat(await readGroup(db, filter, options, false, null, false, take - due.length));
}

/**
 * Up to `limit` rows of a filter in list order that come just before the row whose key is
 * `before` (or the list's last rows when it is null).
 */
export async function readKeyedLeadsBefore(
  filter: LeadListFilter,
  before: LeadOrderKey | null,
  limit: number,
  options: LeadQueryOptions = {},
): Promise<KeyedLead[]> {
  const db = await requireLocalDb();
  const take = Math.max(0, Math.floor(limit));
  if (take === 0) return [];
  if (before && !before.noDue) return readGroup(db, filter, options, true, before, true, take);
  const tail = await readGroup(db, filter, options, false, before, true, take);
  if (tail.length >= take) return tail;
  const head = await readGroup(db, filter, options, true, null, true, take - tail.length);
  return head.concat(tail);
}

/** Up to `limit` rows of a filter in list order, starting at the row whose key is `from`. */
export async function readLeadsFrom(
  filter: LeadListFilter,
  from: LeadOrderKey | null,
  limit: number,
  options: LeadQueryOptions = {},
): Promise<Lead[]> {
  return (await readKeyedLeadsFrom(filter, from, limit, options)).map((row) => row.lead);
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
  const filter = { search: text };
  return readLeadsFrom(filter, null, limit, await searchFormFor(filter));
}

/** A number that changes whenever a lead is created, changed or deleted. */
export async function readLeadChangeCount(): Promise<number> {
  const db = await requireLocalDb();
  const rows = await db.select('SELECT changes FROM lead_change_counter WHERE id = 1', []);
  return rows.length > 0 ? Number(rows[0].changes) : 0;
}
