// CSV export of leads: UTF-8 with a byte-order mark and Windows line ends (what spreadsheet
// programs expect), columns named in the interface language or by their stable field names.
import Papa from 'papaparse';
import { getLocalDb } from '@/core/db';
import {
  LEAD_COLUMNS,
  LEAD_SELECT,
  TRANSFER_COLUMNS,
  type TransferColumn,
} from '@/leads/leadColumns';
import { mapLeadRow, minorToMajor, type Lead } from '@/leads/leadModel';
import {
  buildLeadListQuery,
  listLocalLeads,
  withFollowupBounds,
  type LeadListFilter,
} from '@/leads/leadRepository';
import { writeChosenTextPieces } from '@/files/fileCommands';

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

function cellOf(lead: Lead, column: ExportColumn): string {
  switch (column) {
    case 'companyName':
      return lead.companyDisplayName ?? '';
    case 'expectedValue':
      return lead.expectedValueAmountMinor !== undefined && lead.expectedValueCurrency
        ? String(minorToMajor(lead.expectedValueAmountMinor, lead.expectedValueCurrency))
        : lead.expectedValueAmountMinor !== undefined
          ? String(lead.expectedValueAmountMinor)
          : '';
    default: {
      const value = lead[column];
      return value === null || value === undefined ? '' : String(value);
    }
  }
}

// A cell that a spreadsheet would read as a formula gets a leading apostrophe: one that starts
// with a tab or carriage return, or whose first character after any leading white space is
// = + - @ or a full-width form of them. A plain number ("-12.5") and a phone number
// ("+47 22 33 44 55") stay as they are.
const FORMULA_LEAD = /^[\t\r]|^\s*[=+\-@\uFF1D\uFF0B\uFF0D\uFF20]/;
const PLAIN_NUMBER = /^\s*[+-]?(\d+([.,]\d+)?|[.,]\d+)([eE][+-]?\d+)?\s*$/;
const PHONE_NUMBER = /^\s*\+\d[\d ().-]*\s*$/;

function isPhoneNumber(cell: string): boolean {
  return PHONE_NUMBER.test(cell) && cell.replace(/\D/g, '').length >= 6;
}

export function neutralizeFormula(cell: string): string {
  if (!FORMULA_LEAD.test(cell)) return cell;
  if (!/^[\t\r]/.test(cell) && (PLAIN_NUMBER.test(cell) || isPhoneNumber(cell))) return cell;
  return `'${cell}`;
}

function headerOf(options: CsvOptions): string[] {
  return EXPORT_COLUMNS.map((column) =>
    options.headerStyle === 'labels' ? options.label(column) : column,
  );
}

/** CSV lines (each ending in CRLF) of the given rows, without a header. */
function csvLines(rows: readonly (readonly string[])[], options: CsvOptions): string {
  if (rows.length === 0) return '';
  const body = Papa.unparse(rows as string[][], {
    delimiter: options.delimiter,
    newline: '\r\n',
    quotes: false,
    escapeFormulae: false,
  });
  return `${body}\r\n`;
}

function cellsOf(lead: Lead): string[] {
  return EXPORT_COLUMNS.map((column) => neutralizeFormula(cellOf(lead, column)));
}

/** The CSV text, starting with a byte-order mark. */
export function buildLeadsCsv(leads: readonly Lead[], options: CsvOptions): string {
  return `\uFEFF${csvLines([headerOf(options), ...leads.map(cellsOf)], options)}`;
}

/** The leads of a filter (all leads with the empty filter) as CSV. */
export async function exportLeadsCsv(filter: LeadListFilter, options: CsvOptions) {
  const leads = await listLocalLeads(filter);
  return { csv: buildLeadsCsv(leads, options), count: leads.length };
}

export const EXPORT_PAGE_SIZE = 5000;

// Most rows are written as SQLite makes their line: a row whose every cell is text that the
// rules above leave as it is (no leading white space or formula sign, a phone number allowed)
// and that has no amount to format. A cell is quoted as the CSV writer quotes: when it holds
// the delimiter ($1), a quote, a line break or a byte-order mark, or ends in a space. Every
// other row is written by the page, as before; both kinds are merged in the stored order.

/** Code points that start a cell the page must look at (white space, formula signs). */
const SPECIAL_STARTS = [
  0x2b, 0x2d, 0x3d, 0x40, 0x7f, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff, 0xff0b,
  0xff0d, 0xff1d, 0xff20,
];

function plainCellSql(column: string): string {
  const u = `unicode(${column})`;
  const phoneMarks = ['+', ' ', '(', ')', '.', '-'].reduce(
    (sql, mark) => `replace(${sql}, '${mark}', '')`,
    column,
  );
  return (
    `(typeof(${column}) = 'null' OR (typeof(${column}) = 'text' AND (${column} = '' ` +
    `OR (${u} > 32 AND ${u} NOT IN (${SPECIAL_STARTS.join(', ')}) ` +
    `AND ${u} NOT BETWEEN 128 AND 160 AND ${u} NOT BETWEEN 8192 AND 8202) ` +
    `OR (${column} GLOB '+[0-9]*' AND substr(${column}, 3) NOT GLOB '*[^0-9 ().-]*' ` +
    `AND length(${phoneMarks}) >= 6))))`
  );
}

function quotedCellSql(column: string): string {
  return (
    `CASE WHEN instr(${column}, $1) > 0 OR instr(${column}, '"') > 0 ` +
    `OR instr(${column}, char(13)) > 0 OR instr(${column}, char(10)) > 0 ` +
    `OR instr(${column}, char(65279)) > 0 OR substr(${column}, -1) = ' ' ` +
    `THEN '"' || replace(${column}, '"', '""') || '"' ELSE coalesce(${column}, '') END`
  );
}

function columnOf(field: string): string {
  const spec = (LEAD_COLUMNS as readonly { field: string; column: string }[]).find(
    (entry) => entry.field === field,
  );
  if (!spec) throw new Error(`no column for ${field}`);
  return spec.column;
}

/** The export's line as SQLite writes it ($1 the delimiter), or null for a row the page must write. */
export function exportLineSql(): string {
  const cells: string[] = [];
  const plain: string[] = ["lead_profile IN ('simple', 'b2c', 'b2b')"];
  for (const { name, field } of TRANSFER_COLUMNS) {
    if (name === 'expectedValue') {
      plain.push('expected_value_amount_minor IS NULL');
      cells.push("''");
      continue;
    }
    const column = name === 'companyName' ? 'company_display_name' : columnOf(field);
    plain.push(plainCellSql(column));
    cells.push(quotedCellSql(column));
  }
  return `CASE WHEN ${plain.join(' AND ')} THEN ${cells.join(' || $1 || ')} END`;
}

/**
 * Writes the leads of a filter into a chosen file page by page: never more than one page of
 * leads in the page, the file replaced only when complete (left as it was on a failure).
 * Leads come in the order they were stored.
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
  const listed = buildLeadListQuery(withFollowupBounds(filter ?? {}));
  const where = listed.sql.slice(LEAD_SELECT.length, listed.sql.lastIndexOf(' ORDER BY '));
  // $1 is the delimiter; the filter's own values follow.
  const shifted = where.replace(/\$(\d+)/g, (_, n: string) => `$${Number(n) + 1}`);
  const after = `$${listed.values.length + 2}`;
  const limit = `$${listed.values.length + 3}`;
  const pageSql =
    `SELECT rowid AS r, ${exportLineSql()} AS l FROM leads${shifted} ` +
    `AND rowid > ${after} ORDER BY rowid LIMIT ${limit}`;
  const file = writeChosenTextPieces(token);
  let count = 0;
  let last = 0;
  let pending = `\uFEFF${csvLines([headerOf(options)], options)}`;
  try {
    for (;;) {
      const rows = await db.select(pageSql, [options.delimiter, ...listed.values, last, pageSize]);
      if (rows.length === 0) break;
      last = Number(rows[rows.length - 1].r);
      const others = rows.filter((row) => typeof row.l !== 'string').map((row) => row.r);
      const written = new Map<unknown, string>();
      if (others.length > 0) {
        const full = await db.select(
          `SELECT rowid AS r, ${LEAD_SELECT.slice('SELECT '.length)} ` +
            'WHERE rowid IN (SELECT value FROM json_each($1))',
          [JSON.stringify(others)],
        );
        for (const row of full)
          written.set(row.r, csvLines([cellsOf(mapLeadRow(row))], options).slice(0, -2));
      }
      const lines: string[] = [];
      for (const row of rows) {
        const line = typeof row.l === 'string' ? row.l : written.get(row.r);
        if (line !== undefined) lines.push(line);
      }
      if (lines.length > 0) pending += `${lines.join('\r\n')}\r\n`;
      count += lines.length;
      if (rows.length < pageSize) break;
      await file.write(pending);
      pending = '';
      onProgress?.(count);
    }
    await file.finish(pending);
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
