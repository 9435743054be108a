// Recently deleted leads: deleting a lead moves it with its history and follow-ups into tables
// of their own, so the live tables hold live leads only and no query on them changes. From
// there a lead can be restored exactly as it was, or deleted for good; after
// `DELETED_LEAD_RETENTION_DAYS` it is purged at start-up. Every move is one statement text
// wrapped in one transaction (each SQL command may run on another pooled connection).
//
// Links to a deleted lead are left as they are: a business lead that names a deleted person as
// its contact keeps the id (and shows its own contact data meanwhile), so restoring the person
// joins them again. A restored business lead keeps the contact id it had, whether or not that
// person is still there.
import { getLocalDb, requireLocalDb } from '@/core/db';
import { leadColumnList } from './leadColumns';
import { mapLeadRow, type Lead } from './leadModel';

export const DELETED_LEAD_RETENTION_DAYS = 30;

/**
 * The columns of a lead row, shared by `leads` and `deleted_leads`: a migration that adds a
 * column to `leads` adds it to `deleted_leads` too.
 */
export const LEAD_ROW_COLUMNS = leadColumnList();

const HISTORY_COLUMNS = 'id, lead_id, author_user_id, type, body, happened_at, created_at';
const FOLLOWUP_COLUMNS = 'id, lead_id, channel, due_at, note, created_at, updated_at';
const FOLLOWUP_COLUMNS_OF_F = FOLLOWUP_COLUMNS.split(', ')
  .map((column) => `f.${column}`)
  .join(', ');

export interface DeletedLead {
  lead: Lead;
  deletedAt: string;
  /** When the lead will be purged for good. */
  purgeAt: string;
}

function daysLater(iso: string, days: number): string {
  const time = Date.parse(iso);
  return Number.isFinite(time) ? new Date(time + days * 86_400_000).toISOString() : iso;
}

/** The instant before which deleted leads are purged. */
export function purgeCutoffIso(now: Date): string {
  return new Date(now.getTime() - DELETED_LEAD_RETENTION_DAYS * 86_400_000).toISOString();
}

/**
 * Moves a live lead with its history and follow-ups to recently deleted, in one transaction.
 * Fails with "LEAD_NOT_FOUND" when there is no live lead with that id. A lead deleted earlier
 * under the same id (one the cloud pull brought back) is replaced by this one.
 */
export async function moveLeadToDeleted(id: string, now: Date = new Date()): Promise<void> {
  const db = await requireLocalDb();
  const found = await db.select('SELECT 1 AS x FROM leads WHERE id = $1', [id]);
  if (found.length === 0) throw new Error('LEAD_NOT_FOUND');
  const result = await db.execute(
    [
      'BEGIN IMMEDIATE;',
      'DELETE FROM deleted_leads WHERE id = $1 AND EXISTS (SELECT 1 FROM leads WHERE id = $1);',
      `INSERT INTO deleted_leads (${LEAD_ROW_COLUMNS}, deleted_at) ` +
        `SELECT ${LEAD_ROW_COLUMNS}, $2 FROM leads WHERE id = $1;`,
      `INSERT INTO deleted_lead_history (${HISTORY_COLUMNS}) ` +
        `SELECT ${HISTORY_COLUMNS} FROM lead_history WHERE lead_id = $1;`,
      // Whether each follow-up was announced and done goes along with it.
      `INSERT INTO deleted_lead_followups (${FOLLOWUP_COLUMNS}, notified_at, done_at) ` +
        `SELECT ${FOLLOWUP_COLUMNS_OF_F}, r.notified_at, r.done_at FROM lead_followups f ` +
        'LEFT JOIN followup_reminders r ON r.followup_id = f.id WHERE f.lead_id = $1;',
      // The children went along above; the cascade removes the live copies.
      'DELETE FROM leads WHERE id = $1;',
      'COMMIT;',
    ].join('\n'),
    [id, now.toISOString()],
  );
  if (result.rowsAffected === 0) throw new Error('LEAD_NOT_FOUND');
}

export async function countDeletedLeads(): Promise<number> {
  const db = await getLocalDb();
  if (!db) return 0;
  const rows = await db.select('SELECT count(*) AS n FROM deleted_leads');
  return Number(rows[0]?.n ?? 0);
}

/** One page of recently deleted leads, most recently deleted first. */
export async function listDeletedLeads(limit = 25, offset = 0): Promise<DeletedLead[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const rows = await db.select(
    `SELECT ${LEAD_ROW_COLUMNS}, deleted_at FROM deleted_leads ` +
      'ORDER BY deleted_at DESC, id LIMIT $1 OFFSET $2',
    [Math.max(1, Math.floor(limit)), Math.max(0, Math.floor(offset))],
  );
  return rows.map((row) => {
    const deletedAt = String(row.deleted_at ?? '');
    return {
      lead: mapLeadRow(row),
      deletedAt,
      purgeAt: daysLater(deletedAt, DELETED_LEAD_RETENTION_DAYS),
    };
  });
}

/**
 * Puts a deleted lead back with its history and follow-ups exactly as they were (whether a
 * follow-up was announced or done included), in one
 * transaction. Fails with "LEAD_NOT_FOUND" when it is not among the deleted leads, and with
 * "LEAD_ALREADY_LIVE" when a live lead has its id again (the cloud pull brought it back).
 */
export async function restoreDeletedLead(id: string): Promise<void> {
  const db = await requireLocalDb();
  const found = await db.select(
    'SELECT EXISTS (SELECT 1 FROM deleted_leads WHERE id = $1) AS deleted, ' +
      'EXISTS (SELECT 1 FROM leads WHERE id = $1) AS live',
    [id],
  );
  if (!Number(found[0]?.deleted)) throw new Error('LEAD_NOT_FOUND');
  if (Number(found[0]?.live)) throw new Error('LEAD_ALREADY_LIVE');
  const result = await db.execute(
    [
      'BEGIN IMMEDIATE;',
      `INSERT INTO leads (${LEAD_ROW_COLUMNS}) SELECT ${LEAD_ROW_COLUMNS} FROM deleted_leads ` +
        'WHERE id = $1;',
      `INSERT INTO lead_history (${HISTORY_COLUMNS}) ` +
        `SELECT ${HISTORY_COLUMNS} FROM deleted_lead_history WHERE lead_id = $1;`,
      `INSERT INTO lead_followups (${FOLLOWUP_COLUMNS}) ` +
        `SELECT ${FOLLOWUP_COLUMNS} FROM deleted_lead_followups WHERE lead_id = $1;`,
      'INSERT INTO followup_reminders (followup_id, notified_at, done_at) ' +
        'SELECT id, notified_at, done_at FROM deleted_lead_followups ' +
        'WHERE lead_id = $1 AND (notified_at IS NOT NULL OR done_at IS NOT NULL);',
      'DELETE FROM deleted_leads WHERE id = $1;',
      'COMMIT;',
    ].join('\n'),
    [id],
  );
  if (result.rowsAffected === 0) throw new Error('LEAD_NOT_FOUND');
}

/** Removes a deleted lead with its history and follow-ups for good. */
export async function deleteLeadForGood(id: string): Promise<void> {
  const db = await requireLocalDb();
  const result = await db.execute('DELETE FROM deleted_leads WHERE id = $1', [id]);
  if (result.rowsAffected === 0) throw new Error('LEAD_NOT_FOUND');
}

/**
 * Purges deleted leads older than the retention period, and the records of merges as old
 * (they hold the merged leads' data for undo). Answers how many deleted leads went.
 */
export async function purgeDeletedLeads(now: Date = new Date()): Promise<number> {
  const db = await getLocalDb();
  if (!db) return 0;
  const cutoff = purgeCutoffIso(now);
  const gone = await db.select('SELECT count(*) AS n FROM deleted_leads WHERE deleted_at < $1', [
    cutoff,
  ]);
  await db.execute(
    [
      'BEGIN IMMEDIATE;',
      'DELETE FROM deleted_leads WHERE deleted_at < $1;',
      'DELETE FROM lead_merges WHERE merged_at < $1;',
      'COMMIT;',
    ].join('\n'),
    [cutoff],
  );
  return Number(gone[0]?.n ?? 0);
}
