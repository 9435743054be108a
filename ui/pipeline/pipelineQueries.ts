// The board's reads: per status column one page of cards (newest update first, keyset paged)
// and, for all columns at once, the count and the expected-value sums per currency. Every read
// is bounded; nothing reads every lead.
import { getLocalDb } from '@/core/db';
import { mapLeadRow, type Lead, type LeadStatus } from '@/leads/leadModel';
import { LEAD_SELECT } from '@/leads/leadColumns';
import {
  withFollowupBounds,
  type LeadListFilter,
  type LeadQuickFilter,
} from '@/leads/leadRepository';

/** The filters of the leads page that apply to the board (status is the column). */
export interface PipelineFilter {
  search: string;
  visibility: 'all' | 'private' | 'team';
  quickFilter: LeadQuickFilter;
  followupListHideDueOlderThanDays?: number;
}

export const BOARD_STATUSES = ['open', 'qualified', 'won', 'lost'] as const;
export const EXTRA_STATUSES = ['archived', 'blocked'] as const;

/** Cards read per page of a column. */
export const PAGE_SIZE = 40;

export interface PageCursor {
  updatedAt: string;
  id: string;
}

export interface ColumnPage {
  cards: Lead[];
  /** Where the next page starts; null when this page was the last. */
  next: PageCursor | null;
}

export interface ColumnSummary {
  count: number;
  /** Sum of expected values in minor units, per currency code, in code order. */
  sums: Array<{ currency: string; amountMinor: number }>;
}

const FOLLOWUP_DUE =
  'julianday(CASE WHEN length(trim(cast(next_followup_due_at AS TEXT))) > 0 ' +
  'THEN trim(cast(next_followup_due_at AS TEXT)) END)';

/**
 * The conditions of the leads page's filter (visibility, quick filter, search) and its rule
 * that a person named as a business lead's contact is reached through that business lead.
 * `param` binds a value and gives its placeholder.
 */
export function pipelineConditions(
  filter: PipelineFilter,
  param: (value: unknown) => string,
  now: Date = new Date(),
): string {
  const bounded: LeadListFilter = withFollowupBounds(
    {
      quickFilter: filter.quickFilter,
      followupListHideDueOlderThanDays: filter.followupListHideDueOlderThanDays,
    },
    now,
  );
  let sql = '';
  if (filter.visibility !== 'all') sql += ` AND visibility = ${param(filter.visibility)}`;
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
      const { followupTodayStartIso: start, followupTodayEndIso: end } = bounded;
      sql += ` AND next_followup_due_at IS NOT NULL AND ${FOLLOWUP_DUE} IS NOT NULL`;
      if (start !== undefined) sql += ` AND ${FOLLOWUP_DUE} >= julianday(${param(start)})`;
      sql += ` AND ${FOLLOWUP_DUE} <= julianday(${param(end)})`;
      break;
    }
    default:
      break;
  }
  const q = filter.search.trim();
  if (q !== '') {
    sql +=
      " AND instr(lower(first_name || ' ' || last_name || ' ' || coalesce(email, '') || ' ' || " +
      `coalesce(phone, '')), lower(${param(q)})) > 0`;
  }
  sql +=
    " AND (lead_profile = 'b2b' OR NOT EXISTS (SELECT 1 FROM leads AS company " +
    "WHERE company.primary_contact_id = leads.id AND company.lead_profile = 'b2b'))";
  return sql;
}

function binder(): { values: unknown[]; param: (value: unknown) => string } {
  const values: unknown[] = [];
  return {
    values,
    param: (value) => {
      values.push(value);
      return `$${values.length}`;
    },
  };
}

/** The statement of one page of a column, newest update first (ties by id). */
export function columnPageQuery(
  status: LeadStatus,
  filter: PipelineFilter,
  after: PageCursor | null,
  limit: number = PAGE_SIZE,
  now: Date = new Date(),
): { sql: string; values: unknown[] } {
  const { values, param } = binder();
  let sql = `${LEAD_SELECT} WHERE status = ${param(status)}`;
  if (after) sql += ` AND (updated_at, id) < (${param(after.updatedAt)}, ${param(after.id)})`;
  sql += pipelineConditions(filter, param, now);
  sql += ` ORDER BY updated_at DESC, id DESC LIMIT ${param(limit + 1)}`;
  return { sql, values };
}

/** The statement of the counts and sums of every status at once, grouped over an index. */
export function columnSummaryQuery(
  filter: PipelineFilter,
  now: Date = new Date(),
): { sql: string; values: unknown[] } {
  const { values, param } = binder();
  const sql =
    'SELECT status, expected_value_currency AS currency, COUNT(*) AS n, ' +
    'SUM(expected_value_amount_minor) AS total FROM leads WHERE 1 = 1' +
    pipelineConditions(filter, param, now) +
    ' GROUP BY status, expected_value_currency';
  return { sql, values };
}

/** One page of a column; empty without a database. */
export async function readColumnPage(
  status: LeadStatus,
  filter: PipelineFilter,
  after: PageCursor | null,
  limit: number = PAGE_SIZE,
): Promise<ColumnPage> {
  const db = await getLocalDb();
  if (!db) return { cards: [], next: null };
  const { sql, values } = columnPageQuery(status, filter, after, limit);
  const rows = await db.select(sql, values);
  const cards = rows.slice(0, limit).map(mapLeadRow);
  const last = cards[cards.length - 1];
  return {
    cards,
    next: rows.length > limit && last ? { updatedAt: last.updatedAt, id: last.id } : null,
  };
}

/** Counts and sums by status; statuses without leads are absent. Empty without a database. */
export async function readColumnSummaries(
  filter: PipelineFilter,
): Promise<Map<string, ColumnSummary>> {
  const summaries = new Map<string, ColumnSummary>();
  const db = await getLocalDb();
  if (!db) return summaries;
  const { sql, values } = columnSummaryQuery(filter);
  const rows = await db.select(sql, values);
  for (const row of rows) {
    const status = String(row.status);
    const summary = summaries.get(status) ?? { count: 0, sums: [] };
    summary.count += Number(row.n) || 0;
    // Grouped as stored (so the grouping follows the index); codes that differ only in case
    // or blanks are one currency.
    const currency = typeof row.currency === 'string' ? row.currency.trim().toUpperCase() : '';
    const total = Number(row.total);
    if (currency !== '' && row.total !== null && Number.isFinite(total)) {
      const known = summary.sums.find((sum) => sum.currency === currency);
      if (known) known.amountMinor += total;
      else summary.sums.push({ currency, amountMinor: total });
    }
    summaries.set(status, summary);
  }
  for (const summary of summaries.values()) {
    summary.sums.sort((a, b) => (a.currency < b.currency ? -1 : a.currency > b.currency ? 1 : 0));
  }
  return summaries;
}

/** The leads with the given ids (a page's contact persons), by id. */
export async function readLeadsById(ids: readonly string[]): Promise<Map<string, Lead>> {
  const found = new Map<string, Lead>();
  const unique = [...new Set(ids.map((id) => id.trim()).filter((id) => id !== ''))];
  const db = await getLocalDb();
  if (!db || unique.length === 0) return found;
  const placeholders = unique.map((_, index) => `$${index + 1}`).join(', ');
  const rows = await db.select(`${LEAD_SELECT} WHERE id IN (${placeholders})`, unique);
  for (const row of rows) {
    const lead = mapLeadRow(row);
    found.set(lead.id, lead);
  }
  return found;
}
