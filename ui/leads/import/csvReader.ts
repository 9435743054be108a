// Reading CSV text as the user's spreadsheet program wrote it: the delimiter (comma,
// semicolon, tab or bar), quoted fields with delimiters, quotes and line breaks inside, a
// byte-order mark and Windows or Unix line ends are detected.
import Papa from 'papaparse';

export type CsvReadErrorCode = 'empty' | 'no_rows' | 'not_csv';

export class CsvReadError extends Error {
  constructor(readonly code: CsvReadErrorCode) {
    super(code);
    this.name = 'CsvReadError';
  }
}

export interface CsvTable {
  headers: string[];
  /** Data rows, all as wide as the widest row (short ones padded). Blank lines are dropped. */
  rows: string[][];
  delimiter: string;
  lineEnding: '\r\n' | '\n' | '\r';
  hadByteOrderMark: boolean;
}

const DELIMITERS = [',', ';', '\t', '|'];
// Control characters other than tab and line ends do not occur in text files.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f]/;

function detectLineEnding(text: string): CsvTable['lineEnding'] {
  const crlf = text.indexOf('\r\n');
  const lf = text.indexOf('\n');
  const cr = text.indexOf('\r');
  if (crlf >= 0 && crlf === cr && (lf < 0 || lf === crlf + 1)) return '\r\n';
  if (lf < 0 && cr >= 0) return '\r';
  return '\n';
}

function isBlankRow(row: string[]): boolean {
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

/** Parses CSV text; throws CsvReadError for an empty file, a header only, or no CSV at all. */
export function readCsv(input: string): CsvTable {
  const hadByteOrderMark = input.charCodeAt(0) === 0xfeff;
  const text = hadByteOrderMark ? input.slice(1) : input;
  if (text.trim() === '') throw new CsvReadError('empty');
  if (CONTROL.test(text.slice(0, 65536))) throw new CsvReadError('not_csv');

  const delimiter = guessDelimiter(text);
  const parsed = Papa.parse<string[]>(text, { delimiter, skipEmptyLines: false });
  if (parsed.errors.some((error) => error.code === 'MissingQuotes'))
    throw new CsvReadError('not_csv');

  const all = parsed.data.filter((row) => !isBlankRow(row));
  if (all.length === 0) throw new CsvReadError('empty');
  // A row longer than the header gets columns without a name rather than losing cells.
  const width = all.reduce((most, row) => Math.max(most, row.length), 0);
  const pad = (row: string[]) =>
    row.length === width ? row : [...row, ...Array<string>(width - row.length).fill('')];
  const headers = pad(all[0]).map((cell) => cell.trim());
  const rows = all.slice(1).map(pad);
  if (rows.length === 0) throw new CsvReadError('no_rows');
  return { headers, rows, delimiter, lineEnding: detectLineEnding(text), hadByteOrderMark };
}
