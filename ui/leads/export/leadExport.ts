// CSV export of leads: UTF-8 with a byte-order mark and Windows line ends (what spreadsheet
// programs expect), columns named in the interface language or by their stable field names.
import Papa from 'papaparse';
import { TRANSFER_COLUMNS, type TransferColumn } from '@/leads/leadColumns';
import { minorToMajor, type Lead } from '@/leads/leadModel';
import { listLocalLeads, type LeadListFilter } from '@/leads/leadRepository';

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

// A cell that a spreadsheet would read as a formula gets a leading apostrophe. Phone
// numbers such as "+47 22 33 44 55" stay as they are.
const FORMULA_START = /^[=@\t\r]/;
const SIGNED_NON_NUMBER = /^[+-](?![\d\s().+/-]*$)/;

export function neutralizeFormula(cell: string): string {
  return FORMULA_START.test(cell) || SIGNED_NON_NUMBER.test(cell) ? `'${cell}` : cell;
}

/** The CSV text, starting with a byte-order mark. */
export function buildLeadsCsv(leads: readonly Lead[], options: CsvOptions): string {
  const header = EXPORT_COLUMNS.map((column) =>
    options.headerStyle === 'labels' ? options.label(column) : column,
  );
  const rows = leads.map((lead) =>
    EXPORT_COLUMNS.map((column) => neutralizeFormula(cellOf(lead, column))),
  );
  const body = Papa.unparse([header, ...rows], {
    delimiter: options.delimiter,
    newline: '\r\n',
    quotes: false,
    escapeFormulae: false,
  });
  return `\uFEFF${body}\r\n`;
}

/** The leads of a filter (all leads with the empty filter) as CSV. */
export async function exportLeadsCsv(filter: LeadListFilter, options: CsvOptions) {
  const leads = await listLocalLeads(filter);
  return { csv: buildLeadsCsv(leads, options), count: leads.length };
}

/** A file name with today's date: leads-2025-03-04.csv. */
export function exportFileName(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `leads-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.csv`;
}
