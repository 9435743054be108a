// The plan of every row of a file, held compactly: a byte for what happens to the row and a
// number (the company of a new lead, the line of an earlier duplicate or the matched lead).
// A new lead's record is built again from the file's row when it is asked for, as the plan
// built it; an update keeps its record (at most one per stored lead). A record per row cost
// about five times the file's size in memory.
import type {
  ImportPlanner,
  ImportRecord,
  PlannedRow,
  RefuseReason,
  RowOutcome,
} from './importPlan';

/** Every row's plan, in the file's order (row `index` is line `index + 2`). */
export interface PlannedRows {
  readonly length: number;
  kindAt(index: number): RowOutcome['kind'];
  /** The row's plan, a new lead's record built again. */
  rowAt(index: number): PlannedRow;
}

const CREATE = 1;
const UPDATE = 2;
const SKIP_EXISTING = 3;
const SKIP_IN_FILE = 4;
const SKIP_EMPTY = 5;
const REFUSE = 6;
const KIND_BITS = 0x0f;
const BY_PHONE = 0x10;

const KINDS: RowOutcome['kind'][] = [
  'create',
  'create',
  'update',
  'skip',
  'skip',
  'skip',
  'refuse',
];

// Rows per block of the table: blocks are added, never copied into larger ones.
const BLOCK_ROWS = 65536;

export class PlanTable implements PlannedRows {
  private readonly codes: Uint8Array[] = [];
  private readonly refs: Int32Array[] = [];
  private count = 0;
  /** Ids of the stored leads rows update or skip as duplicates. */
  private readonly leadIds: string[] = [];
  private readonly updates = new Map<number, ImportRecord>();
  private readonly reasons = new Map<number, RefuseReason[]>();

  /**
   * `rowAt(index)` reads a row of the file again; the reasons of the first `keptReasons`
   * refused rows are kept (later refused rows are counted, their reasons not kept).
   */
  constructor(
    private readonly planner: ImportPlanner,
    private readonly fileRow: (index: number) => readonly string[],
    private readonly keptReasons = 100,
  ) {}

  get length(): number {
    return this.count;
  }

  /** Adds the next row's plan (`companyRef` from `ImportPlanner.planRow`). */
  add(row: PlannedRow, companyRef: number): void {
    const index = this.count;
    if (index % BLOCK_ROWS === 0) {
      this.codes.push(new Uint8Array(BLOCK_ROWS));
      this.refs.push(new Int32Array(BLOCK_ROWS));
    }
    const outcome = row.outcome;
    let code: number;
    let ref = 0;
    if (outcome.kind === 'create') {
      code = CREATE;
      ref = companyRef;
    } else if (outcome.kind === 'refuse') {
      code = REFUSE;
      if (this.reasons.size < this.keptReasons) this.reasons.set(index, outcome.reasons);
    } else if (outcome.kind === 'update' || outcome.reason === 'duplicate_existing') {
      code = outcome.kind === 'update' ? UPDATE : SKIP_EXISTING;
      if (outcome.matchedBy === 'phone') code |= BY_PHONE;
      ref = this.leadIds.push(outcome.leadId) - 1;
      if (outcome.kind === 'update') this.updates.set(index, outcome.record);
    } else if (outcome.reason === 'duplicate_in_file') {
      code = SKIP_IN_FILE;
      ref = outcome.firstLine;
    } else {
      code = SKIP_EMPTY;
    }
    const block = Math.floor(index / BLOCK_ROWS);
    this.codes[block][index % BLOCK_ROWS] = code;
    this.refs[block][index % BLOCK_ROWS] = ref;
    this.count += 1;
  }

  kindAt(index: number): RowOutcome['kind'] {
    return KINDS[this.codeAt(index) & KIND_BITS];
  }

  rowAt(index: number): PlannedRow {
    const code = this.codeAt(index);
    const ref = this.refs[Math.floor(index / BLOCK_ROWS)][index % BLOCK_ROWS];
    const matchedBy = code & BY_PHONE ? 'phone' : 'email';
    const line = index + 2;
    switch (code & KIND_BITS) {
      case CREATE:
        return {
          line,
          outcome: { kind: 'create', record: this.planner.recordOf(this.fileRow(index), ref) },
        };
      case UPDATE:
        return {
          line,
          outcome: {
            kind: 'update',
            record: this.updates.get(index)!,
            leadId: this.leadIds[ref],
            matchedBy,
          },
        };
      case SKIP_EXISTING:
        return {
          line,
          outcome: {
            kind: 'skip',
            reason: 'duplicate_existing',
            leadId: this.leadIds[ref],
            matchedBy,
          },
        };
      case SKIP_IN_FILE:
        return { line, outcome: { kind: 'skip', reason: 'duplicate_in_file', firstLine: ref } };
      case SKIP_EMPTY:
        return { line, outcome: { kind: 'skip', reason: 'empty_row' } };
      default:
        return { line, outcome: { kind: 'refuse', reasons: this.reasons.get(index) ?? [] } };
    }
  }

  private codeAt(index: number): number {
    if (index < 0 || index >= this.count) throw new RangeError(`row ${index} of ${this.count}`);
    return this.codes[Math.floor(index / BLOCK_ROWS)][index % BLOCK_ROWS];
  }
}
