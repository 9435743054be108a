// CSV export against the real SQL plugin: the file the chooser named, its bytes, and that an
// exported file reads back through the import's own reading and mapping.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { chooseFile, writeChosenText } from '@/backup/fileCommands';
import { readCsv } from '@/leads/import/csvReader';
import { guessMapping } from '@/leads/import/importFields';
import { insertLocalLead } from '@/leads/leadRepository';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { EXPORT_COLUMNS, exportLeadsCsv, neutralizeFormula, type CsvOptions } from './leadExport';

const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-export-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;

useQuorvelHost();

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

    const all = await exportLeadsCsv({}, options({ delimiter: ';', headerStyle: 'labels' }));
    expect(all.count).toBe(2);
    writeFileSync(answerFile, path.join(scratch, 'leads.csv'));
    const chosen = await chooseFile('export_csv', { title: 'Export', suggestedName: 'leads.csv' });
    await writeChosenText(chosen!.token, all.csv);

    const bytes = readFileSync(path.join(scratch, 'leads.csv'));
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const text = bytes.toString('utf8');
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
    const fields = guessMapping(readCsv((await exportLeadsCsv({}, options())).csv).headers);
    expect(fields.slice(1, 5)).toEqual(['firstName', 'lastName', 'email', 'phone']);

    const filtered = await exportLeadsCsv({ quickFilter: 'b2b' }, options());
    expect(filtered.count).toBe(1);
    expect(filtered.csv).toContain('Acme AS');
  });

  it.each([
    ['=1+1', "'=1+1"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['+47 555 01 234', '+47 555 01 234'],
    ['-42', '-42'],
    ['-2+3+cmd|calc', "'-2+3+cmd|calc"],
    ['plain', 'plain'],
  ])('neutralizeFormula(%j) is %j', (cell, expected) => {
    expect(neutralizeFormula(cell)).toBe(expected);
  });
});
