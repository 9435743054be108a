import { describe, expect, it } from 'vitest';
import type { Lead } from '@/leads/leadModel';
import { testLead } from '@/testing/leadFixtures';
import type { ColumnMapping } from './importFields';
import {
  ImportPlanner,
  LeadMatchIndex,
  defaultImportOptions,
  phoneKey,
  readAmount,
  readConsent,
  readDay,
  splitFullName,
  summarize,
  type ImportOptions,
  type PlannedRow,
} from './importPlan';

const NOW = '2025-06-01T08:00:00.000Z';
const CONSENT = '2025-01-02T10:00:00.000Z';

const stored = (extra: Partial<Lead>): Lead =>
  testLead({
    id: 'lead-1',
    email: 'ann@example.com',
    phone: '+47 555 01 234',
    status: 'qualified',
    visibility: 'team',
    gdprConsentAt: CONSENT,
    ...extra,
  });

function plan(
  headers: ColumnMapping,
  rows: string[][],
  options: Partial<ImportOptions> = {},
  existing: Lead[] = [],
): PlannedRow[] {
  let n = 0;
  const planner = new ImportPlanner(
    headers,
    { ...defaultImportOptions, ...options },
    new LeadMatchIndex(existing),
    NOW,
    () => `company-${++n}`,
  );
  return rows.map((row, index) => planner.plan(row, index + 2));
}

const PERSON: ColumnMapping = [
  'firstName',
  'lastName',
  'email',
  'phone',
  'gdprConsentAt',
  'status',
];

describe('ImportPlanner', () => {
  it.each([
    {
      name: 'a consumer with consent is created with its status',
      row: ['Ann', 'Lee', 'ann@example.com', '', '2025-01-02', 'won'],
      kind: 'create',
      status: 'won',
    },
    {
      name: 'a consumer without consent is held as blocked',
      row: ['Ann', 'Lee', 'ann@example.com', '', '', 'won'],
      kind: 'create',
      status: 'blocked',
    },
    {
      name: 'consent as a yes-word is recorded now',
      row: ['Ann', 'Lee', '', '', 'Ja', ''],
      kind: 'create',
      status: 'open',
      consent: NOW,
    },
    {
      name: 'a status in another interface language',
      row: ['Ann', 'Lee', '', '', 'yes', 'Gewonnen'],
      kind: 'create',
      status: 'won',
    },
    {
      name: 'a status "blocked" with consent becomes open',
      row: ['Ann', 'Lee', '', '', 'yes', 'blocked'],
      kind: 'create',
      status: 'open',
    },
  ])('$name', ({ row, kind, status, consent }) => {
    const [planned] = plan(PERSON, [row]);
    expect(planned.outcome.kind).toBe(kind);
    if (planned.outcome.kind !== 'create') throw new Error('not created');
    expect(planned.outcome.record.status).toBe(status);
    if (consent) expect(planned.outcome.record.gdprConsentAt).toBe(consent);
  });

  it.each([
    {
      name: 'no last name',
      row: ['Ann', '', '', '', '', ''],
      reasons: [{ code: 'missing_name', field: 'lastName' }],
    },
    {
      name: 'a bad e-mail',
      row: ['Ann', 'Lee', 'ann@', '', '', ''],
      reasons: [{ code: 'invalid_email', field: 'email' }],
    },
    {
      name: 'an unknown status',
      row: ['Ann', 'Lee', '', '', '', 'maybe'],
      reasons: [{ code: 'invalid_status', field: 'status' }],
    },
    {
      name: 'a slashed consent date',
      row: ['Ann', 'Lee', '', '', '03/04/2025', ''],
      reasons: [{ code: 'invalid_date', field: 'gdprConsentAt' }],
    },
    {
      name: 'lost without a reason',
      row: ['Ann', 'Lee', '', '', 'yes', 'lost'],
      reasons: [{ code: 'lost_without_reason', field: 'disqualificationReason' }],
    },
    {
      name: 'several faults at once',
      row: ['', 'Lee', 'not-an-email', '', 'someday', ''],
      reasons: [
        { code: 'invalid_date', field: 'gdprConsentAt' },
        { code: 'missing_name', field: 'firstName' },
        { code: 'invalid_email', field: 'email' },
      ],
    },
  ])('refuses $name', ({ row, reasons }) => {
    const [planned] = plan(PERSON, [row]);
    expect(planned.outcome).toEqual({ kind: 'refuse', reasons: expect.arrayContaining(reasons) });
    if (planned.outcome.kind === 'refuse')
      expect(planned.outcome.reasons).toHaveLength(reasons.length);
  });

  it('skips duplicates inside the file by e-mail (any case) or phone (any spelling)', () => {
    const rows = plan(PERSON, [
      ['Ann', 'Lee', 'Ann@Example.com', '+47 555 01 234', 'yes', ''],
      ['Anna', 'Lee', 'ann@example.com ', '', 'yes', ''],
      ['Bo', 'Ek', 'bo@example.com', '0047 55501234', 'yes', ''],
      ['', '', '', '', '', ''],
    ]);
    expect(rows.map((row) => row.outcome.kind)).toEqual(['create', 'skip', 'skip', 'skip']);
    expect(rows[1].outcome).toEqual({ kind: 'skip', reason: 'duplicate_in_file', firstLine: 2 });
    expect(rows[2].outcome).toEqual({ kind: 'skip', reason: 'duplicate_in_file', firstLine: 2 });
    expect(rows[3].outcome).toEqual({ kind: 'skip', reason: 'empty_row' });
  });

  it('skips or updates a stored lead that matches, as the user chooses', () => {
    const existing = [stored({})];
    const row = ['Ann', 'Lee-Berg', 'ANN@example.com', '', '', ''];
    const [skipped] = plan(PERSON, [row], { duplicates: 'skip' }, existing);
    expect(skipped.outcome).toEqual({
      kind: 'skip',
      reason: 'duplicate_existing',
      leadId: 'lead-1',
      matchedBy: 'email',
    });
    const [updated] = plan(PERSON, [row], { duplicates: 'update' }, existing);
    if (updated.outcome.kind !== 'update') throw new Error(updated.outcome.kind);
    // Empty cells keep the stored values; the stored consent keeps the lead out of the hold.
    expect(updated.outcome.record).toMatchObject({
      lastName: 'Lee-Berg',
      email: 'ANN@example.com',
      phone: '+47 555 01 234',
      status: 'qualified',
      visibility: 'team',
      gdprConsentAt: CONSENT,
    });
  });

  it('refuses a row whose e-mail and phone match two different leads', () => {
    const existing = [
      stored({}),
      stored({ id: 'lead-2', email: 'bo@example.com', phone: '99 88 77 66' }),
    ];
    const [row] = plan(
      PERSON,
      [['Ann', 'Lee', 'ann@example.com', '99887766', '', '']],
      {},
      existing,
    );
    expect(row.outcome).toEqual({ kind: 'refuse', reasons: [{ code: 'ambiguous_match' }] });
  });

  it('business rows need a company, share its id, and are never held', () => {
    const mapping: ColumnMapping = ['companyName', 'firstName', 'lastName', 'email'];
    const rows = plan(
      mapping,
      [
        ['Acme AS', '', '', 'post@acme.example'],
        ['acme as', 'Kari', 'Nordmann', 'kari@acme.example'],
        ['', '', '', 'nobody@example.com'],
        ['', 'Per', 'Hansen', 'per@example.com'],
      ],
      { profile: 'b2b' },
    );
    const records = rows.map((row) =>
      row.outcome.kind === 'create' ? row.outcome.record : row.outcome,
    );
    expect(records[0]).toMatchObject({
      firstName: ' ',
      lastName: ' ',
      leadProfile: 'b2b',
      status: 'open',
      companyDisplayName: 'Acme AS',
      companyId: 'company-1',
    });
    expect(records[1]).toMatchObject({ companyId: 'company-1', companyDisplayName: 'acme as' });
    expect(records[2]).toEqual({
      kind: 'refuse',
      reasons: [{ code: 'company_required', field: 'companyName' }],
    });
    expect(records[3]).toMatchObject({ companyDisplayName: 'Per Hansen', companyId: 'company-2' });
  });

  it('reads the profile, full name and money columns', () => {
    const mapping: ColumnMapping = [
      'fullName',
      'leadProfile',
      'expectedValue',
      'expectedValueCurrency',
    ];
    const rows = plan(mapping, [
      ['Lee, Ann', 'Privatkunde', '1500,5', ''],
      ['Kari Nordmann', 'Business', '12.345', 'kwd'],
      ['Bo Ek', 'alien', '-3', 'EURO'],
    ]);
    expect(rows[0].outcome).toMatchObject({
      kind: 'create',
      record: {
        firstName: 'Ann',
        lastName: 'Lee',
        leadProfile: 'b2c',
        expectedValueAmountMinor: 150050,
        expectedValueCurrency: 'NOK',
        status: 'blocked',
      },
    });
    expect(rows[1].outcome).toMatchObject({
      kind: 'create',
      record: { leadProfile: 'b2b', expectedValueAmountMinor: 12345, expectedValueCurrency: 'KWD' },
    });
    expect(rows[2].outcome).toEqual({
      kind: 'refuse',
      reasons: [
        { code: 'invalid_profile', field: 'leadProfile' },
        { code: 'invalid_currency', field: 'expectedValueCurrency' },
        { code: 'invalid_amount', field: 'expectedValue' },
      ],
    });
  });

  it('summarizes outcomes and counts held rows', () => {
    const rows = plan(PERSON, [
      ['Ann', 'Lee', 'ann@example.com', '', '', ''],
      ['Bo', 'Ek', 'bo@example.com', '', 'yes', ''],
      ['Bo', 'Ek', 'bo@example.com', '', 'yes', ''],
      ['', '', 'x', '', '', ''],
    ]);
    expect(summarize(rows)).toEqual({ create: 2, update: 0, skip: 1, refuse: 1, held: 1 });
  });
});

describe('cell readers', () => {
  it.each([
    ['2025-03-04', '2025-03-04'],
    ['4.3.2025', '2025-03-04'],
    ['31.02.2025', undefined],
    ['2025-13-01', undefined],
    ['03/04/2025', undefined],
    ['soon', undefined],
  ])('readDay(%j) is %j', (text, day) => {
    expect(readDay(text)).toBe(day);
  });

  it.each([
    ['', null],
    ['nein', null],
    ['Oui', NOW],
    ['2025-01-02T10:00:00Z', '2025-01-02T10:00:00.000Z'],
    ['maybe', undefined],
  ])('readConsent(%j) is %j', (text, consent) => {
    expect(readConsent(text, NOW)).toBe(consent);
  });

  it.each([
    ['12', 12],
    ['12,5', 12.5],
    ['1e3', 1000],
    [' 0.5 ', 0.5],
    ['1.234,5', undefined],
    ['-1', undefined],
    ['12 kr', undefined],
  ])('readAmount(%j) is %j', (text, amount) => {
    expect(readAmount(text)).toBe(amount);
  });

  it.each([
    ['+47 555 01 234', '+4755501234'],
    ['0047 555 01 234', '+4755501234'],
    ['(555) 012-345', '555012345'],
    ['12345', null],
  ])('phoneKey(%j) is %j', (text, key) => {
    expect(phoneKey(text)).toBe(key);
  });

  it.each([
    ['Ann Lee', { firstName: 'Ann', lastName: 'Lee' }],
    ['Lee, Ann Marie', { firstName: 'Ann Marie', lastName: 'Lee' }],
    ['Ann  Marie   Lee', { firstName: 'Ann Marie', lastName: 'Lee' }],
    ['Madonna', { firstName: 'Madonna', lastName: '' }],
  ])('splitFullName(%j)', (text, parts) => {
    expect(splitFullName(text)).toEqual(parts);
  });
});
