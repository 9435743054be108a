// Writes a planned import: one transaction per batch of rows (a single statement text, since
// each SQL command may run on another pooled connection), every created or updated lead
// recorded in the import log so that the import can be undone.
import { requireLocalDb } from '@/core/db';
import { errorMessage } from '@/core/errors';
import { WRITABLE_LEAD_COLUMNS } from '@/leads/leadColumns';
import { nowIso } from '@/leads/leadModel';
import type { ImportRecord, PlannedRow } from './importPlan';
import type { PlannedRows } from './planTable';

/** Rows of the first batch; later ones are sized by how long a batch took. */
export const IMPORT_BATCH_SIZE = 1000;
const BATCH_TARGET_MS = 120;
const MIN_BATCH_SIZE = 100;
const MAX_BATCH_SIZE = 5000;
// Building the next batch's rows gives the page a turn after this long.
const PREPARE_SLICE_MS = 12;

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface ImportProgress {
  /** Rows written (created or updated) so far, and how many there are to write. */
  written: number;
  total: number;
}

export type ImportState = 'running' | 'done' | 'cancelled' | 'failed' | 'undone';

export interface ImportResult {
  importId: string;
  state: 'done' | 'cancelled' | 'failed';
  created: number;
  updated: number;
  skipped: number;
  refused: number;
  /** The failure's text when the state is "failed"; batches before it stay written. */
  error?: string;
}

export interface RunImportOptions {
  fileName: string;
  signal?: AbortSignal;
  onProgress?: (progress: ImportProgress) => void;
  batchSize?: number;
}

/** The columns an update replaces, with the record field each one takes. */
const UPDATED_COLUMNS = WRITABLE_LEAD_COLUMNS.map(
  ({ column, field }) => [column, field as keyof ImportRecord] as const,
);

/** json_object(...) of a lead's columns before an update (of `leads` under `alias`); undo writes them back. */
function previousLeadJson(alias: string): string {
  return `json_object(${[
    ...UPDATED_COLUMNS.map(([column]) => `'${column}', ${alias}.${column}`),
    `'updated_at', ${alias}.updated_at`,
  ].join(', ')})`;
}
export const RESTORED_COLUMNS = [...UPDATED_COLUMNS.map(([column]) => column), 'updated_at'];

let lastMs = 0;
let sequence = 0;

const HEX = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, '0'));
// Random bytes are drawn for many ids at once: a call per id cost more than the rest of it.
const POOL_IDS = 1024;
const pool = new Uint8Array(POOL_IDS * 8);
let poolAt = pool.length;

/**
 * A time-ordered UUID (version 7: milliseconds, a counter, random bits). Rows an import
 * writes get ascending keys, so each batch adds to the end of the indexes instead of
 * touching pages all over them.
 */
export function timeOrderedId(): string {
  if (poolAt === pool.length) {
    crypto.getRandomValues(pool);
    poolAt = 0;
  }
  const r = poolAt;
  poolAt += 8;
  let ms = Date.now();
  if (ms <= lastMs) {
    sequence += 1;
    if (sequence > 0xfff) {
      lastMs += 1;
      sequence = 0;
    }
    ms = lastMs;
  } else {
    lastMs = ms;
    sequence = 0;
  }
  // 48 bits of milliseconds as 12 hex digits (a double holds them exactly).
  const time = ms.toString(16).padStart(12, '0').slice(-12);
  return (
    `${time.slice(0, 8)}-${time.slice(8)}-` +
    `${HEX[0x70 | (sequence >> 8)]}${HEX[sequence & 0xff]}-` +
    `${HEX[0x80 | (pool[r] & 0x3f)]}${HEX[pool[r + 1]]}-` +
    `${HEX[pool[r + 2]]}${HEX[pool[r + 3]]}${HEX[pool[r + 4]]}${HEX[pool[r + 5]]}` +
    `${HEX[pool[r + 6]]}${HEX[pool[r + 7]]}`
  );
}

class Statement {
  readonly values: unknown[];

  constructor(importId: string, at: string) {
    this.values = [importId, at]; // $1 and $2 in every statement of the batch
  }

  param(value: unknown): string {
    this.values.push(value === undefined ? null : value);
    return `$${this.values.length}`;
  }
}

// A created lead carries the same fields as an update writes. In the batch's JSON it is an
// array, its id first (an updated lead's stored id), then those fields, then its history
// entry's id and (created only) text: reading an element of an array by position costs
// SQLite about half of finding a member by name.
const CREATED_FIELDS = UPDATED_COLUMNS.map(([, field]) => field);
const CREATED_CELLS = ['id', ...CREATED_FIELDS, 'historyId', 'body'];
const LEAD_COLUMNS = [
  'id',
  ...UPDATED_COLUMNS.map(([column]) => column),
  'created_at',
  'updated_at',
].join(', ');

const field = (name: string, row = 'value') =>
  `json_extract(${row}, '$[${CREATED_CELLS.indexOf(name)}]')`;

function buildBatch(importId: string, at: string, rows: readonly PlannedRow[]) {
  const batch = new Statement(importId, at);
  // Created and updated leads travel as JSON arrays read with json_each (an updated lead's
  // row holds its stored id): a statement with one parameter per cell would make SQLite's
  // parameter lookups cost the square of the rows.
  const createdRows: unknown[][] = [];
  const updatedRows: unknown[][] = [];
  for (const row of rows) {
    const outcome = row.outcome;
    if (outcome.kind !== 'create' && outcome.kind !== 'update') continue;
    const r = outcome.record;
    const entry: unknown[] = [outcome.kind === 'create' ? timeOrderedId() : outcome.leadId];
    for (const name of CREATED_FIELDS) entry.push(r[name] ?? null);
    entry.push(timeOrderedId());
    if (outcome.kind === 'create') {
      entry.push(`${r.firstName} ${r.lastName}`.trim());
      createdRows.push(entry);
    } else {
      updatedRows.push(entry);
    }
  }
  const parts = ['BEGIN IMMEDIATE;'];
  if (createdRows.length > 0) {
    const json = batch.param(JSON.stringify(createdRows));
    const leadCells = ['id', ...CREATED_FIELDS].map((name) => field(name)).join(', ');
    parts.push(
      `INSERT INTO leads (${LEAD_COLUMNS}) SELECT ${leadCells}, $2, $2 FROM json_each(${json});`,
      'INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, ' +
        `created_at) SELECT ${field('historyId')}, ${field('id')}, NULL, 'lead_created', ` +
        `${field('body')}, $2, $2 FROM json_each(${json});`,
      'INSERT INTO lead_import_rows (import_id, lead_id, action, previous_json, ' +
        `written_updated_at, history_id) SELECT $1, ${field('id')}, 'created', NULL, $2, ` +
        `${field('historyId')} FROM json_each(${json});`,
    );
  }
  if (updatedRows.length > 0) {
    // Each stored lead is updated at most once per import. A lead deleted since the plan is
    // neither recorded, changed nor given a history entry.
    const json = batch.param(JSON.stringify(updatedRows));
    const cell = (name: string) => field(name, 'u.value');
    const updatedLeads = `FROM json_each(${json}) AS u JOIN leads ON leads.id = ${cell('id')}`;
    const sets = UPDATED_COLUMNS.map(([column, name]) => `${column} = ${cell(name)}`);
    parts.push(
      'INSERT INTO lead_import_rows (import_id, lead_id, action, previous_json, ' +
        `written_updated_at, history_id) SELECT $1, leads.id, 'updated', ` +
        `${previousLeadJson('leads')}, $2, ${cell('historyId')} ${updatedLeads};`,
      `UPDATE leads SET ${sets.join(', ')}, updated_at = $2 FROM json_each(${json}) AS u ` +
        `WHERE leads.id = ${cell('id')};`,
      'INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, ' +
        `created_at) SELECT ${cell('historyId')}, leads.id, NULL, 'lead_updated', '', $2, $2 ` +
        `${updatedLeads};`,
    );
  }
  const created = createdRows.length;
  const updated = updatedRows.length;
  parts.push(
    `UPDATE lead_imports SET created_count = created_count + ${batch.param(created)}, ` +
      `updated_count = updated_count + ${batch.param(updated)} WHERE id = $1;`,
    'COMMIT;',
  );
  return { sql: parts.join('\n'), values: batch.values, created, updated };
}

/** A list of planned rows, read as every row's plan. */
function plannedRowsOf(rows: readonly PlannedRow[]): PlannedRows {
  return {
    length: rows.length,
    kindAt: (index) => rows[index].outcome.kind,
    rowAt: (index) => rows[index],
  };
}

/**
 * Runs the import. Cancelling (the signal) stops before the next batch: the batches written
 * so far stay and are recorded, so a cancelled import can be undone like a finished one.
 */
export async function runImport(
  rows: readonly PlannedRow[] | PlannedRows,
  options: RunImportOptions,
): Promise<ImportResult> {
  const plan = 'rowAt' in rows ? rows : plannedRowsOf(rows);
  const db = await requireLocalDb();
  const importId = crypto.randomUUID();
  // The rows to write, by their place in the plan.
  const work = new Int32Array(plan.length);
  let works = 0;
  let skipped = 0;
  let refused = 0;
  for (let index = 0; index < plan.length; index += 1) {
    const kind = plan.kindAt(index);
    if (kind === 'create' || kind === 'update') work[works++] = index;
    else if (kind === 'skip') skipped += 1;
    else refused += 1;
  }
  await db.execute(
    'INSERT INTO lead_imports (id, file_name, started_at, state, skipped_count, refused_count) ' +
      "VALUES ($1, $2, $3, 'running', $4, $5)",
    [importId, options.fileName, nowIso(), skipped, refused],
  );

  // The rows of the next batches, built (a new lead's record from the file's row) ahead.
  const ready: PlannedRow[] = [];
  let built = 0;
  const prepare = async (until: number): Promise<void> => {
    const last = Math.min(until, works);
    let slice = performance.now() + PREPARE_SLICE_MS;
    while (built < last) {
      ready.push(plan.rowAt(work[built]));
      built += 1;
      if ((built & 31) === 0 && built < last && performance.now() > slice) {
        await tick();
        // A cancel does not wait for rows it will not write.
        if (options.signal?.aborted) return;
        slice = performance.now() + PREPARE_SLICE_MS;
      }
    }
  };

  // Without a fixed size, each batch is sized to take about BATCH_TARGET_MS, so that a
  // cancel waits at most for one such batch, and a fast database gets fewer, larger ones.
  const fixed = options.batchSize !== undefined;
  let size = Math.max(1, options.batchSize ?? IMPORT_BATCH_SIZE);
  const result: ImportResult = {
    importId,
    state: 'done',
    created: 0,
    updated: 0,
    skipped,
    refused,
  };
  options.onProgress?.({ written: 0, total: works });
  for (let start = 0; start < works;) {
    const count = Math.min(size, works - start);
    await prepare(start + count); // built ahead already, but for the first batch
    if (options.signal?.aborted) {
      result.state = 'cancelled';
      break;
    }
    const rowsOfBatch = ready.splice(0, count);
    const batch = buildBatch(importId, nowIso(), rowsOfBatch);
    const began = performance.now();
    const writing = db.execute(batch.sql, batch.values).then(() => performance.now() - began);
    // The next batch is built while the database writes this one.
    const ahead = tick().then(() => prepare(start + count + size));
    let took: number;
    try {
      took = await writing;
    } catch (reason) {
      result.state = 'failed';
      result.error = errorMessage(reason);
      break;
    } finally {
      await ahead;
    }
    start += count;
    result.created += batch.created;
    result.updated += batch.updated;
    options.onProgress?.({ written: start, total: works });
    if (!fixed) {
      const scaled = Math.round((count * BATCH_TARGET_MS) / Math.max(1, took));
      size = Math.min(MAX_BATCH_SIZE, Math.max(MIN_BATCH_SIZE, Math.min(size * 2, scaled)));
    }
  }
  await db.execute('UPDATE lead_imports SET state = $2, finished_at = $3 WHERE id = $1', [
    importId,
    result.state,
    nowIso(),
  ]);
  return result;
}
