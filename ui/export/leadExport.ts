// CSV export of leads: UTF-8 with a byte-order mark and Windows line ends (what spreadsheet
// programs expect), columns named in the interface language or by their stable field names.
import Papa from 'papaparse';
import { getLocalDb } from '@/core/db';
import {
  leadColumn,
  leadColumnSpec,
  TRANSFER_COLUMNS,
  type LeadColumnSpec,
  type TransferColumn,
} from '@/leads/leadColumns';
import { THREE_DIGIT_CURRENCIES, ZERO_DIGIT_CURRENCIES } from '@/leads/leadModel';
import { leadFilterSql, SqlParams } from '@/leads/leadQueries';
import { withFollowupBounds, type LeadListFilter } from '@/leads/leadRepository';
import { writeChosenCsvRows, writeChosenTextPieces } from '@/files/fileCommands';

export const EXPORT_COLUMNS = TRANSFER_COLUMNS.map(({ name }) => name);
export type ExportColumn = TransferColumn;

export type HeaderStyle = 'labels' | 'fields';
export type ExportDelimiter = ',' | ';' | '\t';

export interface CsvOptions {
  headerStyle: HeaderStyle;
  delimiter: ExportDelimiter;
  /** The column's name in the interface language (used with header style "labels"). */
  label: (column: ExportColumn) => string;
}

// Each cell is computed by SQLite and written into the file by the shell, which also gives a
// cell that a spreadsheet would read as a formula a leading apostrophe (one that starts with a
// tab or carriage return, or whose first character after any leading white space is = + - @
// or a full-width form of them; plain numbers and phone numbers stay as they are). A cell
// reads as the lead shows it: an unknown profile as "simple", blank optional text as empty.

// What `trim()` removes in the page, for "blank".
const BLANKS = `' ' || char(9, 10, 11, 12, 13, 160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288, 65279)`;

const quotedList = (codes: ReadonlySet<string>) => [...codes].map((code) => `'${code}'`).join(', ');

/** An amount in minor units as major units with as many decimals as it needs ("1500.5"). */
function majorAmountSql(amount: string, currency: string): string {
  const sign = `CASE WHEN ${amount} < 0 THEN '-' ELSE '' END`;
  const withDigits = (unit: number, width: number) =>
    `${sign} || (abs(${amount}) / ${unit}) || CASE WHEN abs(${amount}) % ${unit} = 0 THEN '' ` +
    `ELSE '.' || rtrim(printf('%0${width}d', abs(${amount}) % ${unit}), '0') END`;
  const code = `upper(${currency})`;
  const whole =
    `CASE WHEN ${currency} IS NULL OR trim(${currency}, ${BLANKS}) = '' THEN CAST(${amount} AS TEXT) ` +
    `WHEN ${code} IN (${quotedList(ZERO_DIGIT_CURRENCIES)}) THEN CAST(${amount} AS TEXT) ` +
    `WHEN ${code} IN (${quotedList(THREE_DIGIT_CURRENCIES)}) THEN ${withDigits(1000, 3)} ` +
    `ELSE ${withDigits(100, 2)} END`;
  const fraction =
    `CAST(${amount} / CASE WHEN ${currency} IS NULL OR trim(${currency}, ${BLANKS}) = '' ` +
    `OR ${code} IN (${quotedList(ZERO_DIGIT_CURRENCIES)}) THEN 1.0 ` +
    `WHEN ${code} IN (${quotedList(THREE_DIGIT_CURRENCIES)}) THEN 1000.0 ELSE 100.0 END AS TEXT)`;
  return `CASE typeof(${amount}) WHEN 'integer' THEN ${whole} WHEN 'real' THEN ${fraction} END`;
}

function cellSql(spec: LeadColumnSpec): string {
  const column = spec.column;
  switch (spec.value) {
    case 'profile':
      return `CASE WHEN ${column} IN ('b2c', 'b2b', 'simple') THEN ${column} ELSE 'simple' END`;
    case 'optionalText':
      return `CASE WHEN trim(${column}, ${BLANKS}) = '' THEN NULL ELSE ${column} END`;
    case 'optionalInteger':
      return majorAmountSql(column, leadColumn('expectedValueCurrency'));
    default:
      return column;
  }
}

/** The exported columns as SQL expressions, in file order. */
export const EXPORT_CELLS_SQL = TRANSFER_COLUMNS.map(({ field }) =>
  cellSql(leadColumnSpec(field)),
).join(', ');

function headerLine(options: CsvOptions): string {
  const names = EXPORT_COLUMNS.map((column) =>
    options.headerStyle === 'labels' ? options.label(column) : column,
  );
  return `${Papa.unparse([names], { delimiter: options.delimiter, newline: '\r\n', quotes: false, escapeFormulae: false })}\r\n`;
}

export const EXPORT_PAGE_SIZE = 10_000;

/**
 * Writes the leads of a filter (all leads with the empty filter) into a chosen file as UTF-8
 * with a byte-order mark and Windows line ends (what spreadsheet programs expect), columns
 * named in the interface language or by their stable field names. The shell writes the rows
 * page by page straight from the database: the page holds none of them. The file is
 * replaced only when complete (left as it was on a failure). Leads come in the order they
 * were stored.
 */
export async function exportLeadsToFile(
  token: string,
  filter: LeadListFilter,
  options: CsvOptions,
  onProgress?: (written: number) => void,
  pageSize = EXPORT_PAGE_SIZE,
): Promise<{ count: number }> {
  const db = await getLocalDb();
  if (!db) throw new Error('NO_LOCAL_DB');
  const params = new SqlParams();
  const where = leadFilterSql(withFollowupBounds(filter ?? {}), params);
  const after = params.add(0);
  const limit = params.add(pageSize);
  const query = `SELECT rowid, ${EXPORT_CELLS_SQL} FROM leads WHERE ${where} AND rowid > ${after} ORDER BY rowid LIMIT ${limit}`;
  const values = params.values;
  const file = writeChosenTextPieces(token);
  let count = 0;
  try {
    await file.write(`\uFEFF${headerLine(options)}`);
    for (;;) {
      const page = await writeChosenCsvRows(token, db.path, query, values, options.delimiter);
      count += page.rows;
      if (page.rows < pageSize || page.last === null) break;
      values[values.length - 2] = page.last;
      onProgress?.(count);
    }
    await file.finish();
  } catch (reason) {
    await file.abandon();
    throw reason;
  }
  onProgress?.(count);
  return { count };
}

/** A file name with today's date: leads-2025-03-04.csv. */
export function exportFileName(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `leads-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.csv`;
}
