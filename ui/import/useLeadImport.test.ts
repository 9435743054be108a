// The import dialog's steps against the real shell: a file read in pieces, planned while it
// is read, written in batches, cancelled and undone.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { CsvReadError, readCsv } from './csvReader';
import { previewUndo, undoImport } from './importLog';
import { useLeadImport } from './useLeadImport';

const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-import-steps-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;

const host = useQuorvelHost({ freshPerTest: true });

function fileOf(name: string, content: string | Buffer): void {
  const file = path.join(scratch, name);
  writeFileSync(file, content);
  writeFileSync(answerFile, file);
}

function people(n: number): string[] {
  const lines = ['First name;Last name;E-mail;Consent'];
  for (let i = 0; i < n; i += 1) lines.push(`P${i};Lee;p${i}@example.com;yes`);
  return lines;
}

async function planned(steps: ReturnType<typeof useLeadImport>): Promise<void> {
  for (let i = 0; i < 2000 && (steps.planning.value || steps.reading.value); i += 1)
    await new Promise((resolve) => setTimeout(resolve, 5));
  expect(steps.planning.value).toBeNull();
}

const choose = () => ({ title: 'Import', filterName: 'CSV' });

describe('useLeadImport', () => {
  it('skips a duplicate inside the file that falls in a later piece and batch', async () => {
    const lines = people(2500);
    lines.push('Again;Lee;P1@example.com;yes');
    fileOf('dupes.csv', `${lines.join('\r\n')}\r\n`);
    const steps = useLeadImport(choose, { chunkBytes: 4096, batchSize: 1000 });
    expect(await steps.pickFile()).toBe(true);
    await planned(steps);
    expect(steps.file.value?.rows).toHaveLength(2501);
    expect(steps.summary.value).toMatchObject({ create: 2500, skip: 1, refuse: 0 });
    expect(steps.plan.value?.rowAt(2500)).toMatchObject({
      line: 2502,
      outcome: { kind: 'skip', reason: 'duplicate_in_file', firstLine: 3 },
    });
    await steps.start('dupes.csv');
    expect(steps.result.value).toMatchObject({ state: 'done', created: 2500, skipped: 1 });
    expect(
      await host.select('SELECT count(*) AS n, count(DISTINCT lower(email)) AS d FROM leads'),
    ).toEqual([{ n: 2500, d: 2500 }]);
  });

  it('cancelled mid-import keeps exactly the written batches, and undo removes them', async () => {
    fileOf('cancel.csv', `${people(3500).join('\n')}\n`);
    const steps = useLeadImport(choose, { batchSize: 1000 });
    await steps.pickFile();
    await planned(steps);
    const running = steps.start('cancel.csv');
    for (let i = 0; i < 4000 && steps.progress.value.written === 0; i += 1)
      await new Promise((resolve) => setTimeout(resolve, 1));
    steps.cancel();
    await running;
    const result = steps.result.value!;
    expect(result.state).toBe('cancelled');
    expect(result.created % 1000).toBe(0);
    expect(result.created).toBeGreaterThan(0);
    expect(result.created).toBeLessThan(3500);
    expect(await host.select('SELECT count(*) AS n FROM leads')).toEqual([{ n: result.created }]);
    expect(await host.select('SELECT count(*) AS n FROM lead_import_rows')).toEqual([
      { n: result.created },
    ]);
    expect(await previewUndo(result.importId)).toMatchObject({ created: result.created });
    await undoImport(result.importId);
    expect(await host.select('SELECT count(*) AS n FROM leads')).toEqual([{ n: 0 }]);
  });

  it('reads a large piece in parts: rows as read whole, across quoted line ends and characters', async () => {
    const lines = ['First name;Last name;Note'];
    for (let i = 0; i < 6000; i += 1)
      lines.push(`P${i};${'😀'.repeat(40 + (i % 7))};"line one\r\nline ""two"";${i}"`);
    const text = `${lines.join('\r\n')}\r\n`;
    fileOf('parts.csv', text);
    const steps = useLeadImport(choose);
    await steps.pickFile();
    await planned(steps);
    const rows = steps.file.value!.rows;
    expect([...rows]).toEqual(readCsv(text).rows);
    expect(steps.summary.value.create).toBe(6000);
  });

  it.each([
    {
      name: 'a few bad bytes in UTF-8: read as UTF-8, the rows counted',
      bytes: Buffer.concat([
        Buffer.from('First name;Last name\nÆrlig;Øst\nBad'),
        Buffer.from([0xff]),
        Buffer.from(';Byte\nGood;Row\n'),
      ]),
      encoding: 'utf-8',
      badRows: 1,
      first: ['Ærlig', 'Øst'],
    },
    {
      name: 'plainly Windows-1252',
      bytes: Buffer.from('First name;Last name\nJ\xfcrgen;M\xfcller\n', 'latin1'),
      encoding: 'windows-1252',
      badRows: 0,
      first: ['Jürgen', 'Müller'],
    },
  ])('$name', async ({ bytes, encoding, badRows, first }) => {
    fileOf('encoded.csv', bytes);
    const steps = useLeadImport(choose);
    await steps.pickFile();
    await planned(steps);
    expect(steps.file.value).toMatchObject({ encoding });
    expect(steps.file.value?.rows.get(0)).toEqual(first);
    expect(steps.badRows.value).toBe(badRows);
  });

  it('a file wider than the column limit is refused with the reading stopped', async () => {
    fileOf('wide.csv', `${Array.from({ length: 600 }, (_, i) => `c${i}`).join(';')}\n1;2\n`);
    const steps = useLeadImport(choose);
    await expect(steps.pickFile()).rejects.toBeInstanceOf(CsvReadError);
    expect(steps.step.value).toBe('choose');
    expect(steps.file.value).toBeNull();
  });
});
