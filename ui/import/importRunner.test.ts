// Import, its record and its undo against the real SQL plugin, files through the chooser's
// test hook.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { chooseFile, readChosenText } from '@/files/fileCommands';
import { insertLocalLead, listLocalLeads, updateLocalLead } from '@/leads/leadRepository';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { readCsv } from './csvReader';
import { guessMapping } from './importFields';
import { listImports, previewUndo, undoImport } from './importLog';
import {
  ImportPlanner,
  LeadMatchIndex,
  defaultImportOptions,
  planImport,
  type ImportOptions,
  type ImportRecord,
  type PlannedRow,
} from './importPlan';
import { runImport, timeOrderedId } from './importRunner';

const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-import-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;
writeFileSync(answerFile, '');

const host = useQuorvelHost({ freshPerTest: true });

function answerChooser(file: string): void {
  writeFileSync(answerFile, file);
}

async function planText(text: string, options: Partial<ImportOptions> = {}): Promise<PlannedRow[]> {
  const table = readCsv(text);
  const planner = new ImportPlanner(
    guessMapping(table.headers),
    { ...defaultImportOptions, ...options },
    new LeadMatchIndex(await listLocalLeads({})),
  );
  return planImport(table.rows, planner);
}

const SMALL = [
  'First name;Last name;Email;Phone;Consent',
  'Ann;Lee;ann@example.com;+47 555 01 234;2025-01-02',
  'Bo;Ek;bo@example.com;;',
  'Cy;Ng;ann@example.com;;yes',
  'Di;;di@example.com;;yes',
].join('\r\n');

describe('timeOrderedId', () => {
  it('gives distinct version-7 ids in ascending order, across refills of its random bytes', () => {
    const ids = Array.from({ length: 5000 }, () => timeOrderedId());
    for (const id of ids)
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new Set(ids).size).toBe(ids.length);
    expect([...ids].sort()).toEqual(ids);
    const ms = parseInt(ids[0].slice(0, 8) + ids[0].slice(9, 13), 16);
    expect(Math.abs(ms - Date.now())).toBeLessThan(60_000);
  });
});

describe('runImport', () => {
  it('imports a file chosen in the chooser: one duplicate skipped, one row refused, consent hold kept', async () => {
    const file = path.join(scratch, 'small.csv');
    writeFileSync(file, `\uFEFF${SMALL}\r\n`);
    answerChooser(file);
    const chosen = await chooseFile('import_csv', { title: 'Import' });
    expect(chosen?.name).toBe('small.csv');
    const content = await readChosenText(chosen!.token);
    expect(content.encoding).toBe('utf-8');

    const rows = await planText(content.text);
    expect(rows.map((row) => row.outcome.kind)).toEqual(['create', 'create', 'skip', 'refuse']);
    const result = await runImport(rows, { fileName: 'small.csv' });
    expect(result).toMatchObject({ state: 'done', created: 2, updated: 0, skipped: 1, refused: 1 });

    const stored = await host.select(
      'SELECT first_name, email, status, gdpr_consent_at IS NOT NULL AS consent FROM leads ORDER BY first_name',
    );
    expect(stored).toEqual([
      { first_name: 'Ann', email: 'ann@example.com', status: 'open', consent: 1 },
      { first_name: 'Bo', email: 'bo@example.com', status: 'blocked', consent: 0 },
    ]);
    expect(await host.select('SELECT type, body FROM lead_history ORDER BY body')).toEqual([
      { type: 'lead_created', body: 'Ann Lee' },
      { type: 'lead_created', body: 'Bo Ek' },
    ]);
    const [record] = await listImports();
    expect(record).toMatchObject({
      fileName: 'small.csv',
      state: 'done',
      created: 2,
      skipped: 1,
      refused: 1,
    });
  });

  it('stores every field of a created lead as planned, with its type and exact text', async () => {
    const full: PlannedRow['outcome'] = {
      kind: 'create',
      record: {
        firstName: 'Åse "Q" \\ O\'Neil',
        lastName: '李 😀',
        email: 'ase@example.com',
        phone: '+47 22 33 44 55',
        status: 'qualified',
        visibility: 'team',
        leadProfile: 'b2b',
        companyId: 'c0ffee00-0000-4000-8000-000000000001',
        companyDisplayName: 'Fjord & Co, "AS"',
        primaryContactId: null,
        leadSource: 'line one\nline two',
        disqualificationReason: null,
        nextFollowupDueAt: '2026-12-20T09:00:00.000Z',
        expectedCloseDate: '2027-01-31',
        expectedValueAmountMinor: 123450,
        expectedValueCurrency: 'EUR',
        gdprConsentAt: null,
      },
    };
    const bare: PlannedRow['outcome'] = {
      kind: 'create',
      record: {
        ...full.record,
        firstName: 'Bo',
        lastName: '',
        email: null,
        phone: null,
        companyId: null,
        companyDisplayName: null,
        leadSource: null,
        nextFollowupDueAt: null,
        expectedCloseDate: null,
        expectedValueAmountMinor: null,
        expectedValueCurrency: null,
        status: 'open',
        visibility: 'private',
        leadProfile: 'simple',
      },
    };
    const result = await runImport(
      [
        { line: 2, outcome: full },
        { line: 3, outcome: bare },
      ],
      { fileName: 'types.csv' },
    );
    expect(result).toMatchObject({ state: 'done', created: 2 });
    const stored = await host.select(
      'SELECT first_name, last_name, email, phone, status, visibility, lead_profile, company_id, ' +
        'company_display_name, primary_contact_id, lead_source, disqualification_reason, ' +
        'next_followup_due_at, expected_close_date, expected_value_amount_minor, ' +
        'typeof(expected_value_amount_minor) AS amount_type, expected_value_currency, ' +
        'gdpr_consent_at, created_at = updated_at AS same_time FROM leads ORDER BY rowid',
    );
    const expected = (outcome: PlannedRow['outcome'], amountType: string) => {
      const r = (outcome as { record: ImportRecord }).record;
      return {
        first_name: r.firstName,
        last_name: r.lastName,
        email: r.email,
        phone: r.phone,
        status: r.status,
        visibility: r.visibility,
        lead_profile: r.leadProfile,
        company_id: r.companyId,
        company_display_name: r.companyDisplayName,
        primary_contact_id: r.primaryContactId,
        lead_source: r.leadSource,
        disqualification_reason: r.disqualificationReason,
        next_followup_due_at: r.nextFollowupDueAt,
        expected_close_date: r.expectedCloseDate,
        expected_value_amount_minor: r.expectedValueAmountMinor,
        amount_type: amountType,
        expected_value_currency: r.expectedValueCurrency,
        gdpr_consent_at: r.gdprConsentAt,
        same_time: 1,
      };
    };
    expect(stored).toEqual([expected(full, 'integer'), expected(bare, 'null')]);
    expect(
      await host.select(
        'SELECT h.body, r.action FROM lead_import_rows r JOIN lead_history h ON h.id = r.history_id ' +
          'JOIN leads l ON l.id = r.lead_id AND l.id = h.lead_id ORDER BY l.rowid',
      ),
    ).toEqual([
      { body: 'Åse "Q" \\ O\'Neil 李 😀', action: 'created' },
      { body: 'Bo', action: 'created' },
    ]);
  });

  it('reads a Windows-1252 file and refuses tokens of another purpose', async () => {
    const file = path.join(scratch, 'latin.csv');
    writeFileSync(file, Buffer.from('Vorname,Nachname\r\nJ\xfcrgen,M\xfcller\r\n', 'latin1'));
    answerChooser(file);
    const chosen = await chooseFile('import_csv', { title: 'Import' });
    const content = await readChosenText(chosen!.token);
    expect(content).toMatchObject({
      encoding: 'windows-1252',
      text: 'Vorname,Nachname\r\nJürgen,Müller\r\n',
    });
    await expect(
      host.invoke('plugin:files|write_text', { token: chosen!.token, text: 'x' }),
    ).rejects.toThrow('unknown file token');
    await expect(readChosenText('0123456789abcdef0123456789abcdef')).rejects.toThrow(
      'unknown file token',
    );
    answerChooser('');
    expect(await chooseFile('import_csv', { title: 'Import' })).toBeNull();
  });

  it('writes one transaction per batch; cancelling keeps finished batches, which undo removes', async () => {
    const lines = ['first,last,email,consent'];
    for (let i = 0; i < 7; i += 1) lines.push(`P${i},L${i},p${i}@example.com,yes`);
    const rows = await planText(lines.join('\n'));
    const controller = new AbortController();
    const seen: number[] = [];
    const result = await runImport(rows, {
      fileName: 'seven.csv',
      batchSize: 3,
      signal: controller.signal,
      onProgress: ({ written }) => {
        seen.push(written);
        if (written >= 3) controller.abort();
      },
    });
    expect(seen).toEqual([0, 3]);
    expect(result).toMatchObject({ state: 'cancelled', created: 3 });
    expect(await host.select('SELECT count(*) AS n FROM leads')).toEqual([{ n: 3 }]);
    expect(await previewUndo(result.importId)).toEqual({
      created: 3,
      updated: 0,
      changed: 0,
      gone: 0,
    });
    await undoImport(result.importId);
    expect(await host.select('SELECT count(*) AS n FROM leads')).toEqual([{ n: 0 }]);
    expect(await host.select('SELECT count(*) AS n FROM lead_history')).toEqual([{ n: 0 }]);
    await expect(undoImport(result.importId)).rejects.toThrow('IMPORT_ALREADY_UNDONE');
  });

  it('a failing batch is rolled back whole; earlier batches stay and are recorded', async () => {
    const rows = await planText(
      'first,last,consent\nA,One,yes\nB,Two,yes\nC,Three,yes\nD,Four,yes\n',
    );
    const broken = rows[3].outcome;
    if (broken.kind !== 'create') throw new Error('expected a create');
    (broken.record as { status: string }).status = 'closed'; // violates the status check
    const result = await runImport(rows, { fileName: 'broken.csv', batchSize: 2 });
    expect(result.state).toBe('failed');
    expect(result.error).toContain('CHECK constraint failed');
    expect(result.created).toBe(2);
    expect(await host.select('SELECT first_name FROM leads ORDER BY first_name')).toEqual([
      { first_name: 'A' },
      { first_name: 'B' },
    ]);
    const [record] = await listImports();
    expect(record).toMatchObject({ state: 'failed', created: 2 });
    expect(await host.select('SELECT count(*) AS n FROM lead_import_rows')).toEqual([{ n: 2 }]);
  });

  it('updates matching leads and undo restores them, keeping leads changed since', async () => {
    const ann = await insertLocalLead({
      firstName: 'Ann',
      lastName: 'Lee',
      email: 'ann@example.com',
      phone: null,
      status: 'qualified',
      visibility: 'team',
      leadProfile: 'b2c',
      gdprConsentAt: '2025-01-02T10:00:00.000Z',
      leadSource: 'fair',
    });
    const bo = await insertLocalLead({
      firstName: 'Bo',
      lastName: 'Ek',
      email: 'bo@example.com',
      phone: null,
      status: 'open',
      visibility: 'private',
      leadProfile: 'b2c',
      gdprConsentAt: '2025-01-02T10:00:00.000Z',
    });
    const before = await host.select('SELECT * FROM leads WHERE id = $1', [ann.id]);
    const rows = await planText(
      'email,last name,first name,status,source\n' +
        'ann@example.com,Lee-Berg,Ann,won,web\n' +
        'bo@example.com,Eklund,Bo,,\n' +
        'cy@example.com,Ng,Cy,,\n',
      { duplicates: 'update' },
    );
    expect(rows.map((row) => row.outcome.kind)).toEqual(['update', 'update', 'create']);
    const result = await runImport(rows, { fileName: 'update.csv' });
    expect(result).toMatchObject({ state: 'done', created: 1, updated: 2 });
    expect(
      await host.select('SELECT last_name, status, lead_source FROM leads WHERE id = $1', [ann.id]),
    ).toEqual([{ last_name: 'Lee-Berg', status: 'won', lead_source: 'web' }]);
    // One history entry and one import record, with the values before, per updated lead.
    expect(
      await host.select(
        "SELECT h.lead_id, r.action, json_extract(r.previous_json, '$.last_name') AS was " +
          'FROM lead_history h JOIN lead_import_rows r ON r.history_id = h.id ' +
          "WHERE h.type = 'lead_updated' ORDER BY was",
      ),
    ).toEqual([
      { lead_id: bo.id, action: 'updated', was: 'Ek' },
      { lead_id: ann.id, action: 'updated', was: 'Lee' },
    ]);

    // Bo is edited after the import: the undo keeps him as he is now.
    await updateLocalLead(bo.id, { phone: '+47 99 88 77 66' });
    expect(await previewUndo(result.importId)).toEqual({
      created: 1,
      updated: 1,
      changed: 1,
      gone: 0,
    });
    await undoImport(result.importId);

    expect(await host.select('SELECT * FROM leads WHERE id = $1', [ann.id])).toEqual(before);
    expect(await host.select('SELECT last_name, phone FROM leads WHERE id = $1', [bo.id])).toEqual([
      { last_name: 'Eklund', phone: '+47 99 88 77 66' },
    ]);
    expect(
      await host.select("SELECT count(*) AS n FROM leads WHERE email = 'cy@example.com'"),
    ).toEqual([{ n: 0 }]);
    // Ann's history is as before the import: only her own creation entry.
    expect(await host.select('SELECT type FROM lead_history WHERE lead_id = $1', [ann.id])).toEqual(
      [{ type: 'lead_created' }],
    );
    const [record] = await listImports();
    expect(record.state).toBe('undone');
  });

  it('a lead deleted after the plan is neither updated nor recorded', async () => {
    const gone = await insertLocalLead({
      firstName: 'Di',
      lastName: 'Ra',
      email: 'di@example.com',
      phone: null,
      status: 'open',
      visibility: 'private',
    });
    const rows = await planText('email,last name,first name\ndi@example.com,Rask,Di\n', {
      duplicates: 'update',
    });
    expect(rows.map((row) => row.outcome.kind)).toEqual(['update']);
    await host.execute('DELETE FROM leads WHERE id = $1', [gone.id]);
    const result = await runImport(rows, { fileName: 'gone.csv' });
    expect(result.state).toBe('done');
    expect(
      await host.select(
        "SELECT (SELECT count(*) FROM leads) AS leads, (SELECT count(*) FROM lead_import_rows) AS recorded, (SELECT count(*) FROM lead_history WHERE type = 'lead_updated') AS entries",
      ),
    ).toEqual([{ leads: 0, recorded: 0, entries: 0 }]);
  });

  it('undo keeps a created lead that got a note or follow-up since', async () => {
    const rows = await planText('first,last,consent\nAnn,Lee,yes\nBo,Ek,yes\n');
    const result = await runImport(rows, { fileName: 'notes.csv' });
    const [ann] = await host.select<{ id: string }>(
      "SELECT id FROM leads WHERE first_name = 'Ann'",
    );
    await host.execute(
      "INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) VALUES ('h-note', $1, 'note', 'call back', 't', 't')",
      [ann.id],
    );
    expect(await previewUndo(result.importId)).toEqual({
      created: 1,
      updated: 0,
      changed: 1,
      gone: 0,
    });
    await undoImport(result.importId);
    expect(await host.select('SELECT first_name FROM leads')).toEqual([{ first_name: 'Ann' }]);
  });
});

beforeEach(() => answerChooser(''));
