// The import dialog's steps: choose a file (read in pieces, the first rows shown as soon as
// they are read), map its columns and see the plan fill in as the rest is read, run the
// import with progress and cancel, and show the result.
import { computed, ref, shallowRef, triggerRef, watch } from 'vue';
import { readChosenTextPieces, chooseFile } from '@/files/fileCommands';
import { CsvStreamReader } from './csvReader';
import { guessMapping, type ColumnMapping } from './importFields';
import {
  ImportPlanner,
  LeadMatchIndex,
  StoredLeadMatcher,
  defaultImportOptions,
  keysOfRows,
  isHeld,
  type DuplicateMode,
  type PlanSummary,
  type PlannedRow,
} from './importPlan';
import { runImport, type ImportResult } from './importRunner';
import { PlanTable } from './planTable';
import { RowStore } from './rowStore';

export type ImportStep = 'choose' | 'map' | 'running' | 'result';

/** The file as read so far: its header, its rows (each with its own cells) and more. */
export interface ImportFile {
  name: string;
  encoding: 'utf-8' | 'windows-1252';
  headers: string[];
  rows: RowStore;
  delimiter: string;
}

export const PREVIEW_ROWS = 100;
// Planning gives the page a turn after this long, so a keystroke is answered meanwhile.
const PLAN_SLICE_MS = 12;
// Rows planned against one lookup of the stored leads they can match (fewer for wide rows,
// whose cells are cut out of the stored rows all at once for the lookup).
const MATCH_BATCH = 1000;
const MATCH_BATCH_CELLS = 50_000;

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// Characters of a piece of the file parsed at a time.
const PARSE_PART_CHARS = 128 * 1024;

function partsOf(text: string): string[] {
  const parts: string[] = [];
  for (let at = 0; at < text.length; at += PARSE_PART_CHARS)
    parts.push(text.slice(at, at + PARSE_PART_CHARS));
  return parts.length > 0 ? parts : [text];
}

function emptySummary(): PlanSummary {
  return { create: 0, update: 0, skip: 0, refuse: 0, held: 0 };
}

export interface LeadImportOptions {
  /** Bytes read per bridge call. */
  chunkBytes?: number;
  /** Rows written per transaction. */
  batchSize?: number;
}

/** The chooser's title and filter name, asked for when the chooser opens (in the language then). */
export type ChooserTexts = () => { title: string; filterName: string };

export function useLeadImport(choose: ChooserTexts, options: LeadImportOptions = {}) {
  const step = ref<ImportStep>('choose');
  const file = shallowRef<ImportFile | null>(null);
  /** Bytes of the file read so far, of all; null once it is read whole. */
  const reading = ref<{ read: number; total: number } | null>(null);
  /** Rows holding a character that could not be read (shown as U+FFFD). */
  const badRows = ref(0);
  const mapping = ref<ColumnMapping>([]);
  const profile = ref<'b2c' | 'b2b'>(defaultImportOptions.profile);
  const duplicates = ref<DuplicateMode>(defaultImportOptions.duplicates);
  /** Every row's plan (compact), and the first rows' and first refused rows' plans in full. */
  const plan = shallowRef<PlanTable | null>(null);
  const planned = shallowRef<PlannedRow[]>([]);
  const refused = shallowRef<PlannedRow[]>([]);
  const summary = ref<PlanSummary>(emptySummary());
  const planning = ref<{ done: number; total: number } | null>(null);
  /** Why the last planning stopped (the stored leads could not be read), or null. */
  const planError = ref<unknown>(null);
  const progress = ref({ written: 0, total: 0 });
  const result = ref<ImportResult | null>(null);
  let abort: AbortController | null = null;
  let generation = 0;
  let readingGeneration = 0;
  let waiting: (() => void)[] = [];

  const writable = computed(() => summary.value.create + summary.value.update);

  /** Plans again; a failure ends the planning and is kept in `planError`. */
  async function replan(): Promise<void> {
    const mine = generation + 1;
    try {
      await planRows();
    } catch (reason) {
      if (mine !== generation) return;
      planning.value = null;
      planError.value = reason;
    }
  }

  /** Plans the rows read so far and those still coming, from the first, for the options. */
  async function planRows(): Promise<void> {
    const current = file.value;
    if (!current) return;
    const mine = ++generation;
    planError.value = null;
    planned.value = [];
    refused.value = [];
    summary.value = emptySummary();
    planning.value = { done: 0, total: current.rows.length };
    const columns = [...mapping.value];
    const planner = new ImportPlanner(
      columns,
      { ...defaultImportOptions, profile: profile.value, duplicates: duplicates.value },
      new LeadMatchIndex([]),
    );
    const rows = current.rows;
    planner.useRows((line) => rows.get(line - 2));
    const table = new PlanTable(planner, (index) => rows.get(index), PREVIEW_ROWS);
    plan.value = table;
    const matcher = new StoredLeadMatcher();
    // Counted here and shown once a slice: a reactive count would notify on every row.
    const counts = emptySummary();
    // The next batch's stored leads are looked up while this batch is planned.
    interface Lookup {
      from: number;
      rows: string[][];
      index: Promise<LeadMatchIndex>;
    }
    let next: Lookup | null = null;
    // Batches bounded by cells too: a row wider than the header widens the file as it is read.
    const batchRows = () =>
      Math.max(
        16,
        Math.min(MATCH_BATCH, Math.floor(MATCH_BATCH_CELLS / Math.max(1, current.headers.length))),
      );
    const lookUp = (from: number): Lookup => {
      const end = Math.min(rows.length, from + batchRows());
      const batchOfRows: string[][] = [];
      for (let i = from; i < end; i += 1) batchOfRows.push(rows.get(i));
      const index = matcher.indexFor(keysOfRows(batchOfRows, columns));
      // Awaited when its batch is planned; a planning given up meanwhile leaves it unread.
      index.catch(() => undefined);
      return { from, rows: batchOfRows, index };
    };
    for (;;) {
      if (mine !== generation) return;
      const from = table.length;
      if (from >= rows.length) {
        if (reading.value === null || file.value !== current) break;
        await new Promise<void>((resolve) => waiting.push(resolve));
        continue;
      }
      // The stored leads this batch can match: one indexed query, never every lead.
      const looked: Lookup = next?.from === from ? next : lookUp(from);
      const batch = looked.rows;
      const end = from + batch.length;
      next =
        end + batchRows() <= rows.length || (reading.value === null && end < rows.length)
          ? lookUp(end)
          : null;
      const index = await looked.index;
      if (mine !== generation) return;
      planner.useIndex(index);
      for (let i = from; i < end;) {
        const until = performance.now() + PLAN_SLICE_MS;
        const shown = planned.value.length + refused.value.length;
        for (; i < end; i += 1) {
          const { planned: row, companyRef } = planner.planRow(batch[i - from], i + 2);
          table.add(row, companyRef);
          if (planned.value.length < PREVIEW_ROWS) planned.value.push(row);
          counts[row.outcome.kind] += 1;
          if (isHeld(row.outcome)) counts.held += 1;
          if (row.outcome.kind === 'refuse' && refused.value.length < PREVIEW_ROWS)
            refused.value.push(row);
          if ((i & 63) === 63 && performance.now() > until) {
            i += 1;
            break;
          }
        }
        summary.value = { ...counts };
        triggerRef(plan);
        if (planned.value.length + refused.value.length > shown) {
          triggerRef(planned);
          triggerRef(refused);
        }
        planning.value = { done: i, total: rows.length };
        await tick();
        if (mine !== generation) return;
      }
    }
    if (mine === generation) planning.value = null;
  }

  function rowsArrived(): void {
    const woken = waiting;
    waiting = [];
    for (const wake of woken) wake();
  }

  /** Chooses a file and reads it; throws CsvReadError or the shell's error. */
  async function pickFile(): Promise<boolean> {
    const chosen = await chooseFile('import_csv', choose());
    if (!chosen) return false;
    const mine = ++readingGeneration;
    const reader = new CsvStreamReader();
    let replaced = 0;
    let current: ImportFile | null = null;
    try {
      for await (const piece of readChosenTextPieces(chosen.token, options.chunkBytes)) {
        if (mine !== readingGeneration) break;
        reading.value = { read: piece.offset, total: piece.bytes };
        replaced += piece.replaced;
        // Once the file has begun, a piece is parsed in parts and each part's rows stored
        // before the next is parsed: a whole piece's cells held at once lived long enough
        // to be kept as old garbage.
        const parts = current ? partsOf(piece.text) : [piece.text];
        for (let part = 0; part < parts.length; part += 1) {
          const rows = reader.push(parts[part], piece.done && part === parts.length - 1);
          if (!current && (rows.length > 0 || piece.done)) {
            current = {
              name: chosen.name,
              encoding: piece.encoding,
              headers: reader.headers,
              rows: new RowStore(),
              delimiter: reader.delimiter,
            };
            for (const row of rows) current.rows.push(row);
            file.value = current;
            mapping.value = guessMapping(reader.headers);
            badRows.value = 0;
            step.value = 'map';
            void replan();
          } else if (current) {
            for (const row of rows) current.rows.push(row);
          }
        }
        // A row wider than the header adds unnamed columns.
        if (current && reader.headers.length > mapping.value.length)
          mapping.value = [
            ...mapping.value,
            ...Array<null>(reader.headers.length - mapping.value.length).fill(null),
          ];
        triggerRef(file);
        rowsArrived();
        await tick();
      }
    } catch (reason) {
      if (mine === readingGeneration) back();
      throw reason;
    }
    if (mine !== readingGeneration) return false;
    if (current && replaced > 0) {
      let bad = 0;
      let until = performance.now() + PLAN_SLICE_MS;
      for (let i = 0; i < current.rows.length; i += 1) {
        if (current.rows.get(i).some((cell) => cell.includes('\uFFFD'))) bad += 1;
        if ((i & 1023) === 1023 && performance.now() > until) {
          await tick();
          if (mine !== readingGeneration) return false;
          until = performance.now() + PLAN_SLICE_MS;
        }
      }
      badRows.value = bad;
    }
    reading.value = null;
    rowsArrived();
    return true;
  }

  watch([mapping, profile, duplicates], () => void replan(), { deep: true });

  async function start(fileName: string): Promise<void> {
    const rows = plan.value;
    if (!rows || writable.value === 0 || planning.value || reading.value) return;
    step.value = 'running';
    abort = new AbortController();
    progress.value = { written: 0, total: writable.value };
    try {
      result.value = await runImport(rows, {
        fileName,
        signal: abort.signal,
        batchSize: options.batchSize,
        onProgress: (value) => (progress.value = value),
      });
    } finally {
      abort = null;
      step.value = 'result';
    }
  }

  function cancel(): void {
    abort?.abort();
  }

  function back(): void {
    readingGeneration += 1;
    generation += 1;
    rowsArrived();
    step.value = 'choose';
    file.value = null;
    reading.value = null;
    planning.value = null;
    plan.value = null;
    planned.value = [];
    refused.value = [];
    summary.value = emptySummary();
  }

  return {
    step,
    file,
    reading,
    badRows,
    mapping,
    profile,
    duplicates,
    plan,
    planned,
    refused,
    summary,
    planning,
    planError,
    writable,
    progress,
    result,
    pickFile,
    start,
    cancel,
    back,
  };
}
