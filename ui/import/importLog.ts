// The record of past imports and their undo: created leads are deleted and updated ones get
// their previous values back, but only leads that nobody changed since the import.
import { getLocalDb } from '@/core/db';
import { nowIso } from '@/leads/leadModel';
import { RESTORED_COLUMNS, type ImportState } from './importRunner';

export interface ImportRecordSummary {
  id: string;
  fileName: string;
  startedAt: string;
  finishedAt: string | null;
  state: ImportState;
  created: number;
  updated: number;
  skipped: number;
  refused: number;
  undoneAt: string | null;
}

export interface UndoPreview {
  /** Leads the undo will delete (created) or restore (updated). */
  created: number;
  updated: number;
  /** Leads changed since the import: they are kept as they are. */
  changed: number;
  /** Leads deleted since the import. */
  gone: number;
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

const IMPORT_STATES: readonly ImportState[] = ['running', 'done', 'cancelled', 'failed', 'undone'];

export async function listImports(limit = 20): Promise<ImportRecordSummary[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const rows = await db.select(
    'SELECT id, file_name, started_at, finished_at, state, created_count, updated_count, ' +
      'skipped_count, refused_count, undone_at FROM lead_imports ' +
      'ORDER BY started_at DESC LIMIT $1',
    [limit],
  );
  return rows.map((row) => ({
    id: String(row.id),
    fileName: String(row.file_name ?? ''),
    startedAt: String(row.started_at ?? ''),
    finishedAt: text(row.finished_at),
    state: IMPORT_STATES.includes(row.state as ImportState) ? (row.state as ImportState) : 'failed',
    created: count(row.created_count),
    updated: count(row.updated_count),
    skipped: count(row.skipped_count),
    refused: count(row.refused_count),
    undoneAt: text(row.undone_at),
  }));
}

// A created lead is untouched when its update time is the import's and it has no history
// entry but the import's own and no follow-up; an updated one when its update time is the
// import's (every edit of a lead sets it).
const UNTOUCHED_CREATED =
  'l.updated_at = r.written_updated_at ' +
  'AND NOT EXISTS (SELECT 1 FROM lead_history h WHERE h.lead_id = l.id AND h.id IS NOT r.history_id) ' +
  'AND NOT EXISTS (SELECT 1 FROM lead_followups f WHERE f.lead_id = l.id)';
const UNTOUCHED_UPDATED = 'l.updated_at = r.written_updated_at';

export async function previewUndo(importId: string): Promise<UndoPreview> {
  const db = await getLocalDb();
  if (!db) throw new Error('NO_LOCAL_DB');
  const rows = await db.select(
    'SELECT r.action AS action, count(*) AS total, ' +
      'sum(CASE WHEN l.id IS NULL THEN 1 ELSE 0 END) AS gone, ' +
      `sum(CASE WHEN l.id IS NOT NULL AND r.action = 'created' AND ${UNTOUCHED_CREATED} THEN 1 ` +
      `WHEN l.id IS NOT NULL AND r.action = 'updated' AND ${UNTOUCHED_UPDATED} THEN 1 ` +
      'ELSE 0 END) AS undoable ' +
      'FROM lead_import_rows r LEFT JOIN leads l ON l.id = r.lead_id ' +
      'WHERE r.import_id = $1 GROUP BY r.action',
    [importId],
  );
  const preview: UndoPreview = { created: 0, updated: 0, changed: 0, gone: 0 };
  for (const row of rows) {
    const undoable = count(row.undoable);
    const gone = count(row.gone);
    if (row.action === 'created') preview.created = undoable;
    else preview.updated = undoable;
    preview.gone += gone;
    preview.changed += count(row.total) - undoable - gone;
  }
  return preview;
}

/**
 * Undoes an import in one transaction and marks it undone. Leads changed since are kept.
 * Fails with "IMPORT_NOT_FOUND" for an unknown import and "IMPORT_ALREADY_UNDONE".
 */
export async function undoImport(importId: string): Promise<UndoPreview> {
  const db = await getLocalDb();
  if (!db) throw new Error('NO_LOCAL_DB');
  const found = await db.select('SELECT state FROM lead_imports WHERE id = $1', [importId]);
  if (found.length === 0) throw new Error('IMPORT_NOT_FOUND');
  if (found[0].state === 'undone') throw new Error('IMPORT_ALREADY_UNDONE');
  const preview = await previewUndo(importId);
  const restored = RESTORED_COLUMNS.map(
    (column) => `${column} = json_extract(r.previous_json, '$.${column}')`,
  ).join(', ');
  await db.execute(
    [
      'BEGIN IMMEDIATE;',
      // The history entries of the update go first: restoring changes the update time.
      'DELETE FROM lead_history WHERE id IN (SELECT r.history_id FROM lead_import_rows r ' +
        "JOIN leads l ON l.id = r.lead_id WHERE r.import_id = $1 AND r.action = 'updated' " +
        `AND ${UNTOUCHED_UPDATED});`,
      `UPDATE leads SET ${restored} FROM lead_import_rows AS r WHERE r.import_id = $1 ` +
        "AND r.action = 'updated' AND r.lead_id = leads.id " +
        'AND leads.updated_at = r.written_updated_at;',
      'DELETE FROM leads WHERE id IN (SELECT r.lead_id FROM lead_import_rows r ' +
        "JOIN leads l ON l.id = r.lead_id WHERE r.import_id = $1 AND r.action = 'created' " +
        `AND ${UNTOUCHED_CREATED});`,
      "UPDATE lead_imports SET state = 'undone', undone_at = $2 WHERE id = $1;",
      'COMMIT;',
    ].join('\n'),
    [importId, nowIso()],
  );
  return preview;
}
