// CSV export of leads: UTF-8 with a byte-order mark and Windows line ends (what spreadsheet
// programs expect), columns named in the interface language or by their stable field names.
import Papa from 'papaparse';
import { getLocalDb } from '@/core/db';
import { TRANSFER_COLUMNS, type TransferColumn } from '@/leads/leadColumns';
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
  const where = listed.sql.slice(0, listed.sql.lastIndexOf(' ORDER BY '));
  const keyed = where.replace(/^SELECT /, 'SELECT rowid AS export_rowid, ');
  const after = `$${listed.values.length + 1}`;
  const limit = `$${listed.values.length + 2}`;
  const sql = `${keyed} AND rowid > ${after} ORDER BY rowid LIMIT ${limit}`;
  const file = writeChosenTextPieces(token);
  let count = 0;
  let last = 0;
  let pending = `\uFEFF${csvLines([headerOf(options)], options)}`;
  try {
    for (;;) {
      const rows = await db.select(sql, [...listed.values, last, pageSize]);
      if (rows.length === 0) break;
      last = Number(rows[rows.length - 1].export_rowid);
      pending += csvLines(
        rows.map((row) => cellsOf(mapLeadRow(row))),
        options,
      );
      count += rows.length;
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
