// Reading CSV text as the user's spreadsheet program wrote it: the delimiter (comma,
// semicolon, tab or bar), quoted fields with delimiters, quotes and line breaks inside, a
// byte-order mark and Windows or Unix line ends are detected. The text may arrive in pieces
// cut anywhere (inside a quoted field, between CR and LF): rows come out as they complete.
// Files from outside are bounded: at most MAX_CSV_COLUMNS columns and MAX_CSV_CELL_CHARS
// characters of cells.
import Papa from 'papaparse';

export type CsvReadErrorCode = 'empty' | 'no_rows' | 'not_csv' | 'too_wide' | 'too_large';

export class CsvReadError extends Error {
  constructor(readonly code: CsvReadErrorCode) {
    super(code);
    this.name = 'CsvReadError';
  }
}

export const MAX_CSV_COLUMNS = 500;
export const MAX_CSV_CELL_CHARS = 64 * 1024 * 1024;

export interface CsvTable {
  /** The header line's names, as many as the widest row has cells (unnamed ones empty). */
  headers: string[];
  /** Data rows, each with its own cells (never padded). Blank lines are dropped. */
  rows: string[][];
  delimiter: string;
  lineEnding: '\r\n' | '\n' | '\r';
  hadByteOrderMark: boolean;
}

const DELIMITERS = [',', ';', '\t', '|'];
// Control characters other than tab and line ends do not occur in text files.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f]/;
const QUOTE = 34;
const LF = 10;
const CR = 13;

function detectLineEnding(text: string): CsvTable['lineEnding'] {
  const crlf = text.indexOf('\r\n');
  const lf = text.indexOf('\n');
  const cr = text.indexOf('\r');
  if (crlf >= 0 && crlf === cr && (lf < 0 || lf === crlf + 1)) return '\r\n';
  if (lf < 0 && cr >= 0) return '\r';
  return '\n';
}

function isBlankRow(row: readonly string[]): boolean {
  return row.every((cell) => cell.trim() === '');
}

/**
 * The delimiter whose first rows have the same number of fields as the header line most
 * often, and more than one field; ties go to the wider table, then to the list order.
 * (Decimal commas in semicolon files make counting characters unreliable.)
 */
function guessDelimiter(text: string): string {
  let best = { delimiter: ',', share: -1, width: 0 };
  for (const delimiter of DELIMITERS) {
    const sample = Papa.parse<string[]>(text, { delimiter, preview: 50, skipEmptyLines: true });
    const rows = sample.data;
    if (rows.length === 0) continue;
    const width = rows[0].length;
    if (width < 2) continue;
    const rest = rows.slice(1);
    const share =
      rest.length === 0 ? 1 : rest.filter((row) => row.length === width).length / rest.length;
    if (share > best.share || (share === best.share && width > best.width))
      best = { delimiter, share, width };
  }
  return best.delimiter;
}

/** Where the tokenizer stands between two pieces of text. */
const enum State {
  FieldStart,
  Unquoted,
  Quoted,
  /** A quote inside a quoted field: closing, or the first of a doubled quote. */
  QuoteInQuoted,
  /** A CR ended a row: an LF right after it belongs to it. */
  AfterCr,
}

/** Splits delimited text fed in pieces into rows of cells (quotes only at a cell's start). */
export class CsvTokenizer {
  private state = State.FieldStart;
  private field = '';
  private row: string[] = [];

  constructor(
    readonly delimiter: string,
    private readonly onCell: (row: readonly string[], cell: string) => void = () => {},
  ) {}

  /** The rows completed by `text`; `last` ends the text (a row without line end counts). */
  push(text: string, last = false): string[][] {
    const rows: string[][] = [];
    const d = this.delimiter.charCodeAt(0);
    const n = text.length;
    let i = 0;
    while (i < n) {
      if (this.state === State.Quoted) {
        const q = text.indexOf('"', i);
        if (q < 0) {
          this.field += text.slice(i);
          i = n;
          break;
        }
        this.field += text.slice(i, q);
        i = q + 1;
        this.state = State.QuoteInQuoted;
        continue;
      }
      const c = text.charCodeAt(i);
      if (this.state === State.QuoteInQuoted) {
        if (c === QUOTE) {
          this.field += '"';
          i += 1;
          this.state = State.Quoted;
          continue;
        }
        this.state = State.Unquoted;
      } else if (this.state === State.AfterCr) {
        this.state = State.FieldStart;
        if (c === LF) {
          i += 1;
          continue;
        }
      }
      if (this.state === State.FieldStart && c === QUOTE) {
        this.state = State.Quoted;
        i += 1;
        continue;
      }
      let j = i;
      while (j < n) {
        const cj = text.charCodeAt(j);
        if (cj === d || cj === LF || cj === CR) break;
        j += 1;
      }
      this.field += text.slice(i, j);
      this.state = State.Unquoted;
      if (j === n) break;
      this.endCell();
      const end = text.charCodeAt(j);
      i = j + 1;
      if (end === d) {
        this.state = State.FieldStart;
        continue;
      }
      rows.push(this.row);
      this.row = [];
      this.state = end === CR ? State.AfterCr : State.FieldStart;
    }
    if (last) {
      if (this.state === State.Quoted) throw new CsvReadError('not_csv');
      if (this.row.length > 0 || this.field !== '' || this.state !== State.FieldStart) {
        if (this.state !== State.AfterCr) {
          this.endCell();
          rows.push(this.row);
        }
      }
      this.row = [];
      this.field = '';
      this.state = State.FieldStart;
    }
    return rows;
  }

  private endCell(): void {
    this.onCell(this.row, this.field);
    this.row.push(this.field);
    this.field = '';
  }
}

/**
 * Reads a CSV file fed in pieces: the first piece settles the delimiter, line end and
 * header; `push` answers the data rows each piece completes. Throws CsvReadError.
 */
export class CsvStreamReader {
  headers: string[] = [];
  delimiter = ',';
  lineEnding: CsvTable['lineEnding'] = '\n';
  hadByteOrderMark = false;
  /** Data rows answered so far. */
  rowCount = 0;
  private tokenizer: CsvTokenizer | null = null;
  private haveHeader = false;
  private cellChars = 0;
  private opening: string | null = '';

  /** `sniffChars`: how much text settles the delimiter and line end (less at the end). */
  constructor(private readonly sniffChars = 65536) {}

  push(piece: string, last = false): string[][] {
    let text = piece;
    if (this.opening !== null) {
      this.opening += piece;
      if (this.opening.length < this.sniffChars && !last) return [];
      text = this.opening;
      this.opening = null;
      this.hadByteOrderMark = text.charCodeAt(0) === 0xfeff;
      if (this.hadByteOrderMark) text = text.slice(1);
      if (text.trim() === '' && last) throw new CsvReadError('empty');
      if (CONTROL.test(text.slice(0, 65536))) throw new CsvReadError('not_csv');
      this.delimiter = guessDelimiter(text.slice(0, 1 << 20));
      this.lineEnding = detectLineEnding(text.slice(0, 1 << 20));
      this.tokenizer = new CsvTokenizer(this.delimiter, (row, cell) => {
        if (row.length >= MAX_CSV_COLUMNS) throw new CsvReadError('too_wide');
        this.cellChars += cell.length;
        if (this.cellChars > MAX_CSV_CELL_CHARS) throw new CsvReadError('too_large');
      });
    }
    const rows: string[][] = [];
    for (const row of this.tokenizer!.push(text, last)) {
      if (isBlankRow(row)) continue;
      if (!this.haveHeader) {
        this.haveHeader = true;
        this.headers = row.map((cell) => cell.trim());
        continue;
      }
      // A row longer than the header gets columns without a name rather than losing cells.
      while (this.headers.length < row.length) this.headers.push('');
      rows.push(row);
    }
    this.rowCount += rows.length;
    if (last) {
      if (!this.haveHeader) throw new CsvReadError('empty');
      if (this.rowCount === 0) throw new CsvReadError('no_rows');
    }
    return rows;
  }
}

/** Parses CSV text whole; throws CsvReadError for an empty file, a header only, or no CSV. */
export function readCsv(input: string): CsvTable {
  const reader = new CsvStreamReader();
  const rows = reader.push(input, true);
  return {
    headers: reader.headers,
    rows,
    delimiter: reader.delimiter,
    lineEnding: reader.lineEnding,
    hadByteOrderMark: reader.hadByteOrderMark,
  };
}
