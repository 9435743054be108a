// The compact plan gives back every row's plan as the planner made it, a new lead's record
// built again from the file's row; duplicates inside the file are found alike when the keys'
// hashes collide.
import { afterEach, describe, expect, it } from 'vitest';
import type { Lead } from '@/leads/leadModel';
import { testLead } from '@/testing/leadFixtures';
import type { ColumnMapping } from './importFields';
import {
  ImportPlanner,
  LeadMatchIndex,
  defaultImportOptions,
  type DuplicateMode,
  type PlannedRow,
} from './importPlan';
import { PlanTable } from './planTable';
import { RowStore } from './rowStore';
import { SeenKeys, fnv1a, useKeyHashForTests } from './seenKeys';

const NOW = '2025-06-01T08:00:00.000Z';

const MAPPING: ColumnMapping = [
  'firstName',
  'lastName',
  'email',
  'phone',
  'gdprConsentAt',
  'status',
  'leadProfile',
  'companyName',
  'leadSource',
];

const ANN = testLead({
  id: 'lead-ann',
  email: 'ann@example.com',
  phone: '+47 555 01 234',
  status: 'qualified',
  visibility: 'team',
  gdprConsentAt: '2025-01-02T10:00:00.000Z',
  leadSource: 'fair',
});
const FJORD = testLead({
  id: 'lead-fjord',
  firstName: 'Kari',
  lastName: 'Fjord',
  email: 'kari@fjord.example',
  leadProfile: 'b2b',
  companyId: 'company-stored',
  companyDisplayName: 'Fjord AS',
});

const KIM = testLead({
  id: 'lead-kim',
  firstName: 'Kim',
  lastName: 'Berg',
  phone: '+47 999 00 111',
  leadProfile: 'b2c',
});

// Two batches, each planned against the stored leads its keys find (as the dialog does):
// the second batch's lookup no longer holds the stored company.
const FIRST_BATCH: string[][] = [
  ['Ann', 'Lee-Berg', 'ANN@example.com', '', '', '', '', '', 'web'], // matches Ann
  ['Bo', 'Ek', 'bo@example.com', '+47 222 33 444', 'yes', 'won', '', '', ''],
  ['Cy', 'Ng', 'cy@example.com', '', '', '', '', '', ''], // no consent: held
  ['Di', 'Berg', 'di@example.com', '', 'yes', '', 'business', 'Nordlys AS', ''],
  ['Ed', 'Dahl', 'ed@example.com', '', 'yes', '', 'business', 'fjord as', ''],
  ['Fay', 'Lund', 'not-an-email', '', '', '', '', '', ''],
  ['', '', '', '', '', '', '', '', ''],
];
const SECOND_BATCH: string[][] = [
  ['Gus', 'Holm', 'gus@example.com', '', '', '', 'b2b', 'NORDLYS AS', ''],
  ['Bo', 'Eklund', 'BO@example.com', '', 'yes', '', '', '', ''], // in the file above
  ['Hal', 'Moe', '', '0047 222 33 444', '', '', '', '', ''], // Bo's phone
  ['Ivy', 'Aas', 'ivy@example.com', '', 'yes', '', 'b2b', 'Fjord AS', ''],
  ['Jo', 'Vik', 'jo@example.com', '', 'yes', 'lost', '', '', ''],
  ['Kim', 'Berg-Dahl', '', '0047 999 00 111', 'yes', '', '', '', ''], // matches Kim by phone
  ['Ann', 'Lee', '', '+47 55501234', '', '', '', '', ''], // Ann's phone, Ann already taken
];

function planFile(duplicates: DuplicateMode, keptReasons = 100) {
  const rows = new RowStore();
  let n = 0;
  const planner = new ImportPlanner(
    MAPPING,
    { ...defaultImportOptions, duplicates },
    new LeadMatchIndex([]),
    NOW,
    () => `company-new-${++n}`,
  );
  planner.useRows((line) => rows.get(line - 2));
  const table = new PlanTable(planner, (index) => rows.get(index), keptReasons);
  const planned: PlannedRow[] = [];
  const batches: [string[][], Lead[]][] = [
    [FIRST_BATCH, [ANN, FJORD]],
    [SECOND_BATCH, [ANN, KIM]],
  ];
  for (const [batch, stored] of batches) {
    for (const row of batch) rows.push(row);
    planner.useIndex(new LeadMatchIndex(stored));
    for (const row of batch) {
      const { planned: plannedRow, companyRef } = planner.planRow(row, planned.length + 2);
      table.add(plannedRow, companyRef);
      planned.push(plannedRow);
    }
  }
  return { table, planned };
}

describe('PlanTable', () => {
  it.each([
    {
      duplicates: 'update' as const,
      kinds:
        'update create create create create refuse skip create skip skip create refuse update skip',
    },
    {
      duplicates: 'skip' as const,
      kinds:
        'skip create create create create refuse skip create skip skip create refuse skip skip',
    },
  ])('gives back every row as planned ($duplicates)', ({ duplicates, kinds }) => {
    const { table, planned } = planFile(duplicates);
    expect(planned.map((row) => row.outcome.kind).join(' ')).toBe(kinds);
    expect(table).toHaveLength(planned.length);
    planned.forEach((row, index) => {
      expect(table.kindAt(index)).toBe(row.outcome.kind);
      expect(table.rowAt(index)).toEqual(row);
    });
    // The outcomes the table must tell apart are all there.
    const outcomes = planned.map((row) => row.outcome);
    expect(outcomes).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ reason: 'duplicate_in_file', firstLine: 3 }),
        expect.objectContaining({ reason: 'empty_row' }),
        expect.objectContaining({ leadId: 'lead-kim', matchedBy: 'phone' }),
        expect.objectContaining({ record: expect.objectContaining({ status: 'blocked' }) }),
        expect.objectContaining({
          record: expect.objectContaining({ companyId: 'company-stored' }),
        }),
        expect.objectContaining({
          record: expect.objectContaining({ companyId: 'company-new-1' }),
        }),
      ]),
    );
  });

  it('builds an update from the stored lead merged with the row, a new lead with its company', () => {
    const { table } = planFile('update');
    expect(table.rowAt(0).outcome).toMatchObject({
      kind: 'update',
      leadId: 'lead-ann',
      matchedBy: 'email',
      record: {
        lastName: 'Lee-Berg',
        phone: '+47 555 01 234',
        leadSource: 'web',
        status: 'qualified',
      },
    });
    // Same company as the row above it in the other batch; the stored one only where found.
    const companyOf = (index: number) => {
      const outcome = table.rowAt(index).outcome;
      return outcome.kind === 'create' ? outcome.record.companyId : outcome.kind;
    };
    expect([3, 4, 7, 10].map(companyOf)).toEqual([
      'company-new-1',
      'company-stored',
      'company-new-1',
      'company-new-2',
    ]);
  });

  it('keeps the reasons of the first refused rows only', () => {
    const { table, planned } = planFile('update', 1);
    expect(table.rowAt(5)).toEqual(planned[5]);
    expect(planned[11].outcome).toMatchObject({
      kind: 'refuse',
      reasons: [{ code: 'lost_without_reason' }],
    });
    expect(table.rowAt(11)).toEqual({ line: 13, outcome: { kind: 'refuse', reasons: [] } });
    expect(() => table.rowAt(planned.length)).toThrow(RangeError);
  });
});

describe('duplicates inside the file under colliding hashes', () => {
  afterEach(() => useKeyHashForTests(null));

  it.each([
    { name: 'one hash for every key', hash: () => 7 },
    { name: 'two hashes', hash: (key: string) => key.length & 1 },
  ])('$name: each key found, keys of one hash told apart, the table grown', ({ hash }) => {
    useKeyHashForTests(hash);
    const keys = Array.from({ length: 1500 }, (_, i) => `p${i}@example.com`);
    const keyOfLine = new Map<number, string>();
    const seen = new SeenKeys((line) => keyOfLine.get(line) ?? null);
    const expected = new Map<string, number>();
    const set = (key: string, line: number) => {
      keyOfLine.set(line, key);
      seen.set(key, line);
      expected.set(key, line);
    };
    keys.forEach((key, i) => {
      expect(seen.get(key)).toBeUndefined();
      set(key, i + 2);
      // Earlier keys replaced, also while the outgrown table's keys are being moved.
      if (i % 5 === 0) set(keys[i >> 1], 10_000 + i);
      expect(seen.get(keys[i >> 2])).toBe(expected.get(keys[i >> 2]));
    });
    expect(seen.size).toBe(keys.length);
    for (const [key, line] of expected) expect(seen.get(key)).toBe(line);
    expect(seen.get('p1500@example.com')).toBeUndefined();
  });

  it.each([
    { name: 'rows read again from the file', fromFile: true },
    { name: 'rows kept by the planner', fromFile: false },
  ])('plans a file alike with a tiny hash ($name)', ({ fromFile }) => {
    const rows: string[][] = [];
    for (let i = 0; i < 1200; i += 1) {
      // Every seventh row repeats an earlier e-mail, every eleventh an earlier phone.
      const email = i % 7 === 6 ? `p${i - 5}@example.com` : `p${i}@example.com`;
      const phone = i % 11 === 10 ? `+47 ${20_000_000 + i - 3}` : `+47 ${20_000_000 + i}`;
      rows.push([`P${i}`, 'Lee', email, phone, 'yes', '', '', '', '']);
    }
    const planAll = () => {
      const planner = new ImportPlanner(MAPPING, defaultImportOptions, new LeadMatchIndex([]), NOW);
      if (fromFile) planner.useRows((line) => rows[line - 2]);
      return rows.map((row, index) => planner.plan(row, index + 2));
    };
    const real = planAll();
    useKeyHashForTests((key) => fnv1a(key) & 3);
    const tiny = planAll();
    expect(tiny).toEqual(real);
    expect(real[6].outcome).toEqual({ kind: 'skip', reason: 'duplicate_in_file', firstLine: 3 });
    expect(real[10].outcome).toEqual({ kind: 'skip', reason: 'duplicate_in_file', firstLine: 9 });
  });
});
