// CSV export against the real SQL plugin: the file the chooser named, its bytes, and that an
// exported file reads back through the import's own reading and mapping.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { chooseFile } from '@/files/fileCommands';
import { readCsv } from '@/import/csvReader';
import { guessMapping } from '@/import/importFields';
import { minorToMajor } from '@/leads/leadModel';
import { insertLocalLead, type LeadListFilter } from '@/leads/leadRepository';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { EXPORT_COLUMNS, exportLeadsToFile, type CsvOptions } from './leadExport';

const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-export-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;

const host = useQuorvelHost();

const germanLabels: Record<string, string> = {
  firstName: 'Vorname',
  lastName: 'Nachname',
  email: 'E-Mail',
  companyName: 'Firmenname',
};

const options = (extra: Partial<CsvOptions> = {}): CsvOptions => ({
  headerStyle: 'fields',
  delimiter: ',',
  label: (column) => germanLabels[column] ?? column,
  ...extra,
});

let exports = 0;

/** Exports through the chooser into a new file; its text and the count written. */
async function exportToText(filter: LeadListFilter, csv: CsvOptions, pageSize?: number) {
  const target = path.join(scratch, `export-${(exports += 1)}.csv`);
  writeFileSync(answerFile, target);
  const chosen = await chooseFile('export_csv', { title: 'Export', suggestedName: 'leads.csv' });
  const pages: number[] = [];
  const { count } = await exportLeadsToFile(
    chosen!.token,
    filter,
    csv,
    (written) => pages.push(written),
    pageSize,
  );
  return { text: readFileSync(target, 'utf8'), bytes: readFileSync(target), count, pages };
}

describe('lead export', () => {
  it('writes the filtered or all leads as UTF-8 with a byte-order mark and CRLF', async () => {
    await insertLocalLead({
      firstName: 'Ann',
      lastName: 'Lee, "the first"',
      email: 'ann@example.com',
      phone: '+47 555 01 234',
      status: 'won',
      visibility: 'team',
      leadProfile: 'b2c',
      gdprConsentAt: '2025-01-02T10:00:00.000Z',
      expectedValueAmountMinor: 150050,
      expectedValueCurrency: 'NOK',
    });
    await insertLocalLead({
      firstName: '=HYPERLINK("http://x")',
      lastName: 'Ørsted',
      email: null,
      phone: null,
      status: 'open',
      visibility: 'private',
      leadProfile: 'b2b',
      companyId: 'c-1',
      companyDisplayName: 'Acme AS',
    });

    const all = await exportToText({}, options({ delimiter: ';', headerStyle: 'labels' }));
    expect(all.count).toBe(2);
    expect([...all.bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const text = all.text;
    expect(text.split('\r\n')[0]).toBe(
      `\uFEFF${EXPORT_COLUMNS.map((c) => germanLabels[c] ?? c).join(';')}`,
    );
    expect(text).not.toMatch(/[^\r]\n/);
    expect(text).toContain(`'=HYPERLINK(""http://x"")`);
    expect(text).toContain('"Lee, ""the first"""');

    const table = readCsv(text);
    expect(table.delimiter).toBe(';');
    expect(table.rows).toHaveLength(2);
    const ann = table.rows.find((row) => row[1] === 'Ann')!;
    expect(ann.slice(1, 9)).toEqual([
      'Ann',
      'Lee, "the first"',
      'ann@example.com',
      '+47 555 01 234',
      'won',
      'team',
      'b2c',
      '',
    ]);
    expect(ann[11]).toBe('1500.5');
    // The stable names read back to the same fields.
    const fields = guessMapping(readCsv((await exportToText({}, options())).text).headers);
    expect(fields.slice(1, 5)).toEqual(['firstName', 'lastName', 'email', 'phone']);

    const filtered = await exportToText({ quickFilter: 'b2b' }, options());
    expect(filtered.count).toBe(1);
    expect(filtered.text).toContain('Acme AS');
    expect(filtered.text).not.toContain('Ann');
  });

  it('streams the leads of a filter into the file page by page', async () => {
    for (let i = 0; i < 5; i += 1)
      await insertLocalLead({
        firstName: `Page${i}`,
        lastName: i % 2 === 0 ? '=cmd' : 'Lee',
        email: `page${i}@example.com`,
        phone: null,
        status: 'open',
        visibility: 'private',
      });
    const paged = await exportToText({ search: 'page' }, options(), 2);
    expect(paged.count).toBe(5);
    expect(paged.pages).toEqual([2, 4, 5]);
    const whole = await exportToText({ search: 'page' }, options());
    expect(whole.pages).toEqual([5]);
    const streamed = paged.text;
    expect(streamed).toBe(whole.text);
    expect(streamed.split('\r\n')).toHaveLength(1 + 5 + 1);
    expect(streamed).toContain("'=cmd");
  });

  it('gives cells a spreadsheet would read as a formula a leading apostrophe', async () => {
    const cases: [string, string][] = [
      // Neutralised: a formula start after any leading white space, full-width forms, tab, CR.
      ['=1+1', "'=1+1"],
      ['@SUM(A1)', "'@SUM(A1)"],
      ['-2+3+cmd|calc', "'-2+3+cmd|calc"],
      [' =HYPERLINK("http://x")', `' =HYPERLINK("http://x")`],
      ['  @SUM(A1)', "'  @SUM(A1)"],
      ['\u00A0=1+1', "'\u00A0=1+1"],
      ['\u3000=1+1', "'\u3000=1+1"],
      ['\u2003-1-1', "'\u2003-1-1"],
      ['\uFF1D1+1', "'\uFF1D1+1"],
      ['\uFF20SUM(A1)', "'\uFF20SUM(A1)"],
      ['\uFF0B1', "'\uFF0B1"],
      ['\uFF0D1', "'\uFF0D1"],
      ['+1+1', "'+1+1"],
      ['-1-1', "'-1-1"],
      ['+1-1', "'+1-1"],
      ['\tfoo', "'\tfoo"],
      ['\rfoo', "'\rfoo"],
      ['\t-12.5', "'\t-12.5"],
      // Kept: plain numbers, phone numbers and text.
      ['+47 555 01 234', '+47 555 01 234'],
      ['+47 22 33 44 55', '+47 22 33 44 55'],
      ['+1 (555) 123-4567', '+1 (555) 123-4567'],
      ['-42', '-42'],
      ['-12.5', '-12.5'],
      ['+12,5', '+12,5'],
      [' -12.5', ' -12.5'],
      ['-1e3', '-1e3'],
      ['plain', 'plain'],
      ['a=b', 'a=b'],
      ['', ''],
    ];
    for (const [index, [cell]] of cases.entries()) {
      const created = await insertLocalLead({
        firstName: `Cell${index}`,
        lastName: 'Lee',
        email: null,
        phone: null,
        status: 'open',
        visibility: 'private',
      });
      await host.execute('UPDATE leads SET lead_source = $1 WHERE id = $2', [cell, created.id]);
    }
    const table = readCsv((await exportToText({}, options())).text);
    const source = EXPORT_COLUMNS.indexOf('leadSource');
    const written = new Map(table.rows.map((row) => [row[1], row[source]]));
    expect(cases.map((_, index) => [index, written.get(`Cell${index}`)])).toEqual(
      cases.map(([, expected], index) => [index, expected]),
    );
  });

  it('writes amounts in major units as the lead shows them', async () => {
    const amounts: [number, string | null][] = [
      [150050, 'NOK'],
      [100, 'NOK'],
      [-50, 'EUR'],
      [7, 'eur'],
      [1234, 'JPY'],
      [1234, 'KWD'],
      [-1005, 'TND'],
      [0, 'USD'],
      [99, null],
    ];
    for (const [index, [amount, currency]] of amounts.entries())
      await insertLocalLead({
        firstName: `Amount${index}`,
        lastName: 'Lee',
        email: null,
        phone: null,
        status: 'open',
        visibility: 'private',
        expectedValueAmountMinor: amount,
        expectedValueCurrency: currency,
      });
    const table = readCsv((await exportToText({}, options())).text);
    const value = EXPORT_COLUMNS.indexOf('expectedValue');
    const written = new Map(table.rows.map((row) => [row[1], row[value]]));
    expect(amounts.map((_, index) => written.get(`Amount${index}`))).toEqual(
      amounts.map(([amount, currency]) =>
        String(currency ? minorToMajor(amount, currency) : amount),
      ),
    );
  });
});
