// Reading follow-ups that are due (the agenda, reminders) and recording what was announced and
// done. Each read is one indexed statement with a LIMIT: the cost does not grow with the leads.
import { getLocalDb, requireLocalDb } from '@/core/db';
import { nowIso } from '@/leads/leadModel';

export interface DueFollowup {
  id: string;
  leadId: string;
  channel: string;
  dueAt: string;
  leadName: string;
  leadStatus: string;
}

// Archived leads and leads under the GDPR hold are not followed up.
const SELECT_DUE =
  'SELECT f.id AS id, f.lead_id AS lead_id, f.channel AS channel, f.due_at AS due_at, ' +
  'l.first_name AS first_name, l.last_name AS last_name, l.lead_profile AS lead_profile, ' +
  'l.company_display_name AS company_display_name, l.status AS status ' +
  'FROM lead_followups f JOIN leads l ON l.id = f.lead_id ' +
  'LEFT JOIN followup_reminders r ON r.followup_id = f.id ' +
  "WHERE f.due_at < $1 AND f.due_at >= $2 AND r.done_at IS NULL AND l.status NOT IN ('archived', 'blocked')";

function text(value: unknown): string {
  return typeof value === 'string'
    ? value
    : value === null || value === undefined
      ? ''
      : String(value);
}

/** The name a follow-up row shows: the company of a business lead, else the person's name. */
export function dueFollowupLeadName(row: Record<string, unknown>): string {
  const company = text(row.company_display_name).trim();
  if (text(row.lead_profile) === 'b2b' && company !== '') return company;
  const person = [text(row.first_name).trim(), text(row.last_name).trim()]
    .filter((part) => part !== '')
    .join(' ');
  return person || company || '—';
}

function mapRow(row: Record<string, unknown>): DueFollowup {
  return {
    id: text(row.id),
    leadId: text(row.lead_id),
    channel: text(row.channel),
    dueAt: text(row.due_at),
    leadName: dueFollowupLeadName(row),
    leadStatus: text(row.status),
  };
}

export interface DueQuery {
  /** Only follow-ups stored before this instant. */
  beforeIso: string;
  /** Only follow-ups stored at or after this instant (the list's hide cut-off), or none. */
  fromIso: string | null;
  limit: number;
  /** Leave out follow-ups that were already announced. */
  unannouncedOnly?: boolean;
}

/** Follow-ups due before a bound, soonest first, not done, at most `limit`. */
export async function listDueFollowups(query: DueQuery): Promise<DueFollowup[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const limit = Math.min(500, Math.max(1, Math.floor(query.limit)));
  const sql =
    SELECT_DUE +
    (query.unannouncedOnly ? ' AND r.notified_at IS NULL' : '') +
    ' ORDER BY f.due_at ASC, f.id ASC LIMIT $3';
  const rows = await db.select(sql, [query.beforeIso, query.fromIso ?? '', limit]);
  return rows.map(mapRow);
}

/** How many follow-ups are due before a bound and not done. */
export async function countDueFollowups(
  beforeIso: string,
  fromIso: string | null,
): Promise<number> {
  const db = await getLocalDb();
  if (!db) return 0;
  const rows = await db.select(
    SELECT_DUE.replace(
      /^SELECT .* FROM lead_followups/,
      'SELECT COUNT(*) AS n FROM lead_followups',
    ),
    [beforeIso, fromIso ?? ''],
  );
  return Number(rows[0]?.n ?? 0) || 0;
}

const MARK_SQL = (column: 'notified_at' | 'done_at') =>
  `INSERT INTO followup_reminders (followup_id, ${column}) ` +
  'SELECT value, $2 FROM json_each($1) WHERE true ' +
  `ON CONFLICT (followup_id) DO UPDATE SET ${column} = excluded.${column}`;

/** Records that these follow-ups were announced, so each is announced once. */
export async function markFollowupsAnnounced(ids: string[], at: string = nowIso()): Promise<void> {
  if (ids.length === 0) return;
  const db = await requireLocalDb();
  await db.execute(MARK_SQL('notified_at'), [JSON.stringify(ids), at]);
}

/** Records a follow-up as done: it leaves the agenda and is not announced any more. */
export async function markFollowupDone(id: string, at: string = nowIso()): Promise<void> {
  const db = await requireLocalDb();
  await db.execute(MARK_SQL('done_at'), [JSON.stringify([id]), at]);
}

/** Follow-ups due from a bound on (upcoming), soonest first, not done, at most `limit`. */
export async function listUpcomingFollowups(
  fromIso: string,
  limit: number,
): Promise<DueFollowup[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const rows = await db.select(
    SELECT_DUE.replace('WHERE f.due_at < $1 AND f.due_at >= $2', 'WHERE f.due_at >= $1') +
      ' ORDER BY f.due_at ASC, f.id ASC LIMIT $2',
    [fromIso, Math.max(1, Math.floor(limit))],
  );
  return rows.map(mapRow);
}
