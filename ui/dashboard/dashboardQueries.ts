// The dashboard's four reads of the local database, their empty values and the day keys of
// the created-per-day series. Widgets get these results as inputs and query nothing.
import type { SqlDatabase } from '@/core/db';
import { fetchRecentLeads } from '@/leads/leadRepository';
import type { Lead, LeadStatus } from '@/leads/leadModel';

/** Statuses the dashboard knows, in their fixed order. */
export const DASHBOARD_STATUSES = [
  'open',
  'qualified',
  'won',
  'lost',
  'archived',
  'blocked',
] as const satisfies readonly LeadStatus[];

/** The statuses drawn as lines, in this order. */
export const SERIES_STATUSES = ['open', 'qualified', 'won', 'lost'] as const;

export type DashboardStatus = (typeof DASHBOARD_STATUSES)[number];
export type SeriesStatus = (typeof SERIES_STATUSES)[number];

export interface StatusCount {
  status: DashboardStatus;
  count: number;
}

export interface CreatedSeries {
  /** UTC calendar dates, oldest first. */
  dayKeys: string[];
  counts: Record<SeriesStatus, number[]>;
}

export interface DashboardData {
  total: number;
  statusCounts: StatusCount[];
  createdSeries: CreatedSeries;
  recentLeads: Lead[];
}

export const CREATED_SERIES_DAYS = 30;
export const RECENT_LEADS_LIMIT = 5;

export const TOTAL_SQL = 'SELECT COUNT(*) AS c FROM leads';
export const STATUS_COUNTS_SQL = 'SELECT status, COUNT(*) AS c FROM leads GROUP BY status';
export const CREATED_SERIES_SQL =
  'SELECT substr(created_at, 1, 10) AS d, status, COUNT(*) AS c FROM leads ' +
  "WHERE status IN ('open', 'qualified', 'won', 'lost') AND substr(created_at, 1, 10) >= $1 " +
  'GROUP BY d, status';

/** A count from the database as a number: numbers as they are, anything else converted. */
function toCount(value: unknown): number {
  if (typeof value === 'number') return value;
  if (value === null || value === undefined) return 0;
  const converted = Number(value);
  return Number.isNaN(converted) ? 0 : converted;
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, '0');
}

/** The `days` UTC calendar dates ending with today's, oldest first. */
export function buildDayKeys(days: number, now: Date = new Date()): string[] {
  const keys: string[] = [];
  const count = Math.floor(days);
  const year = now.getUTCFullYear();
  const month = now.getUTCMonth();
  const day = now.getUTCDate();
  for (let i = count - 1; i >= 0; i--) {
    const date = new Date(Date.UTC(year, month, day - i));
    keys.push(
      `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1, 2)}-${pad(date.getUTCDate(), 2)}`,
    );
  }
  return keys;
}

function zeroCounts(length: number): Record<SeriesStatus, number[]> {
  return {
    open: new Array<number>(length).fill(0),
    qualified: new Array<number>(length).fill(0),
    won: new Array<number>(length).fill(0),
    lost: new Array<number>(length).fill(0),
  };
}

export function emptyStatusCounts(): StatusCount[] {
  return DASHBOARD_STATUSES.map((status) => ({ status, count: 0 }));
}

export function emptyCreatedSeries(
  days = CREATED_SERIES_DAYS,
  now: Date = new Date(),
): CreatedSeries {
  const dayKeys = buildDayKeys(days, now);
  return { dayKeys, counts: zeroCounts(dayKeys.length) };
}

/** What the dashboard shows without a database. */
export function emptyDashboardData(now: Date = new Date()): DashboardData {
  return {
    total: 0,
    statusCounts: emptyStatusCounts(),
    createdSeries: emptyCreatedSeries(CREATED_SERIES_DAYS, now),
    recentLeads: [],
  };
}

/** Every row of `leads`, whatever its status. */
export async function queryTotalLeads(db: SqlDatabase): Promise<number> {
  const rows = await db.select<{ c?: unknown }>(TOTAL_SQL);
  return toCount(rows[0]?.c);
}

/** The six known statuses in their fixed order; other status values are left out. */
export async function queryStatusCounts(db: SqlDatabase): Promise<StatusCount[]> {
  const rows = await db.select<{ status?: unknown; c?: unknown }>(STATUS_COUNTS_SQL);
  const byStatus = new Map<string, number>();
  for (const row of rows) byStatus.set(String(row.status), toCount(row.c));
  return DASHBOARD_STATUSES.map((status) => ({ status, count: byStatus.get(status) ?? 0 }));
}

/**
 * Leads created per UTC day and series status over the last `days` days including today.
 * Rows of days after today (a creation time in the future) are left out.
 */
export async function queryCreatedSeries(
  db: SqlDatabase,
  days: number,
  now: Date = new Date(),
): Promise<CreatedSeries> {
  const dayKeys = buildDayKeys(days, now);
  const counts = zeroCounts(dayKeys.length);
  if (dayKeys.length === 0) return { dayKeys, counts };
  const rows = await db.select<{ d?: unknown; status?: unknown; c?: unknown }>(CREATED_SERIES_SQL, [
    dayKeys[0],
  ]);
  const byDay = new Map<string, Map<string, number>>();
  for (const row of rows) {
    const day = String(row.d);
    let statuses = byDay.get(day);
    if (!statuses) byDay.set(day, (statuses = new Map()));
    statuses.set(String(row.status), toCount(row.c));
  }
  dayKeys.forEach((day, index) => {
    const statuses = byDay.get(day);
    if (!statuses) return;
    for (const status of SERIES_STATUSES) counts[status][index] = statuses.get(status) ?? 0;
  });
  return { dayKeys, counts };
}

/** The four reads, run together; the first failure fails the whole. */
export async function queryDashboardData(
  db: SqlDatabase,
  now: Date = new Date(),
): Promise<DashboardData> {
  const [total, statusCounts, createdSeries, recentLeads] = await Promise.all([
    queryTotalLeads(db),
    queryStatusCounts(db),
    queryCreatedSeries(db, CREATED_SERIES_DAYS, now),
    fetchRecentLeads(RECENT_LEADS_LIMIT),
  ]);
  return { total, statusCounts, createdSeries, recentLeads };
}
