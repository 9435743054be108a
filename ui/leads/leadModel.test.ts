import { describe, expect, it } from 'vitest';
import {
  currencyMinorDigits,
  followupCutoffIso,
  majorToMinor,
  mapLeadRow,
  minorToMajor,
  normalizeLeadStatus,
  validateLeadForm,
  type LeadFormValues,
  type LeadStatus,
} from './leadModel';

const baseRow = {
  id: 'a1',
  first_name: 'Ann',
  last_name: 'Lee',
  email: 'ann@example.com',
  phone: null,
  status: 'open',
  visibility: 'private',
  lead_profile: 'b2c',
  company_id: null,
  company_display_name: null,
  primary_contact_id: null,
  lead_source: null,
  disqualification_reason: null,
  next_followup_due_at: null,
  expected_close_date: null,
  expected_value_amount_minor: null,
  expected_value_currency: null,
  gdpr_consent_at: null,
  created_at: '2025-03-04T11:00:00.000Z',
  updated_at: '2025-03-05T11:00:00.000Z',
};

describe('mapLeadRow', () => {
  it('maps a full row and leaves NULL optionals absent', () => {
    expect(mapLeadRow(baseRow)).toEqual({
      id: 'a1',
      firstName: 'Ann',
      lastName: 'Lee',
      email: 'ann@example.com',
      phone: null,
      status: 'open',
      visibility: 'private',
      leadProfile: 'b2c',
      createdAt: '2025-03-04T11:00:00.000Z',
      updatedAt: '2025-03-05T11:00:00.000Z',
    });
  });

  it.each([
    [
      'unrecognised profile reads as simple',
      { lead_profile: 'enterprise' },
      'leadProfile',
      'simple',
    ],
    ['NULL profile reads as simple', { lead_profile: null }, 'leadProfile', 'simple'],
    ['exactly empty e-mail is null', { email: '' }, 'email', null],
    ['blank e-mail is kept untrimmed', { email: '   ' }, 'email', '   '],
    ['empty phone is null', { phone: '' }, 'phone', null],
    ['blank company id is absent', { company_id: '  ' }, 'companyId', undefined],
    ['company id kept untrimmed', { company_id: ' c-1 ' }, 'companyId', ' c-1 '],
    ['display name', { company_display_name: 'Acme' }, 'companyDisplayName', 'Acme'],
    [
      'follow-up',
      { next_followup_due_at: '2025-01-01T11:00:00.000Z' },
      'nextFollowupDueAt',
      '2025-01-01T11:00:00.000Z',
    ],
    [
      'consent',
      { gdpr_consent_at: '2025-01-01T11:00:00.000Z' },
      'gdprConsentAt',
      '2025-01-01T11:00:00.000Z',
    ],
    ['amount as number', { expected_value_amount_minor: 1500 }, 'expectedValueAmountMinor', 1500],
    ['amount as text', { expected_value_amount_minor: '1500' }, 'expectedValueAmountMinor', 1500],
    [
      'amount text that is no number',
      { expected_value_amount_minor: 'lots' },
      'expectedValueAmountMinor',
      undefined,
    ],
    [
      'blank amount text',
      { expected_value_amount_minor: ' ' },
      'expectedValueAmountMinor',
      undefined,
    ],
    [
      'non-finite amount (REAL inf arrives as null)',
      { expected_value_amount_minor: null },
      'expectedValueAmountMinor',
      undefined,
    ],
    [
      'amount of another type',
      { expected_value_amount_minor: [1, 2] },
      'expectedValueAmountMinor',
      undefined,
    ],
    ['numeric first name becomes text', { first_name: 42 }, 'firstName', '42'],
    ['NULL last name becomes empty text', { last_name: null }, 'lastName', ''],
  ])('%s', (_name, override, field, expected) => {
    const lead = mapLeadRow({ ...baseRow, ...override }) as unknown as Record<string, unknown>;
    expect(lead[field]).toEqual(expected);
    if (expected === undefined) expect(field in lead).toBe(false);
  });

  it('never throws on an empty row', () => {
    expect(mapLeadRow({})).toMatchObject({ id: '', email: null, leadProfile: 'simple' });
  });
});

describe('normalizeLeadStatus', () => {
  const consent = '2025-01-01T00:00:00.000Z';
  it.each<[string, string | null, LeadStatus, LeadStatus]>([
    ['b2c', null, 'won', 'blocked'],
    ['b2c', '   ', 'open', 'blocked'],
    ['simple', null, 'archived', 'blocked'],
    ['unknown', null, 'qualified', 'blocked'],
    ['b2c', consent, 'blocked', 'open'],
    ['b2c', consent, 'won', 'won'],
    ['simple', consent, 'lost', 'lost'],
    ['b2b', null, 'blocked', 'open'],
    ['b2b', null, 'qualified', 'qualified'],
    ['b2b', consent, 'archived', 'archived'],
  ])('%s with consent %j and %s gives %s', (profile, consentAt, status, expected) => {
    expect(normalizeLeadStatus(profile, consentAt, status)).toBe(expected);
  });
});

describe('validateLeadForm', () => {
  const valid: LeadFormValues = {
    firstName: '  Ann ',
    lastName: 'Lee',
    email: ' ann@example.com ',
    phone: '  ',
    status: 'open',
    visibility: 'team',
  };

  it('cleans valid values', () => {
    expect(validateLeadForm(valid)).toEqual({
      ok: true,
      values: {
        firstName: 'Ann',
        lastName: 'Lee',
        email: 'ann@example.com',
        phone: null,
        status: 'open',
        visibility: 'team',
      },
    });
  });

  it.each([
    ['a@b.co', true],
    ["o'brien+tag@mail.example.org", true],
    ['first.last@x-y.com', true],
    ['user_@ex.io', true],
    ['.ann@example.com', false],
    ['an..n@example.com', false],
    ['ann.@example.com', false],
    ['ann@example', false],
    ['ann@-example.com', false],
    ['ann@example.c', false],
    ['ann@exa_mple.com', false],
    ['änn@example.com', false],
    ['ann@@example.com', false],
  ])('e-mail %s valid: %s', (email, ok) => {
    const result = validateLeadForm({ ...valid, email });
    expect(result.ok).toBe(ok);
    if (!result.ok) {
      expect(result.issues).toEqual([
        { field: 'email', kind: 'invalid_email', message: 'invalid_email' },
      ]);
    }
  });

  it('reports missing names in strict mode only', () => {
    const blank = { ...valid, firstName: '   ', lastName: '' };
    const strict = validateLeadForm(blank);
    expect(strict.ok).toBe(false);
    if (!strict.ok) {
      expect(strict.issues.map((i) => [i.field, i.kind])).toEqual([
        ['firstName', 'missing'],
        ['lastName', 'missing'],
      ]);
    }
    const relaxed = validateLeadForm(blank, true);
    expect(relaxed.ok && relaxed.values.firstName).toBe('');
  });

  it('counts lengths in UTF-16 code units after trimming', () => {
    const emoji = '😀'; // two code units
    expect(validateLeadForm({ ...valid, firstName: ` ${'a'.repeat(200)} ` }).ok).toBe(true);
    expect(validateLeadForm({ ...valid, firstName: emoji.repeat(100) }).ok).toBe(true);
    const long = validateLeadForm({ ...valid, firstName: emoji.repeat(100) + 'a' });
    expect(long.ok ? [] : long.issues.map((i) => [i.field, i.kind])).toEqual([
      ['firstName', 'other'],
    ]);
    expect(validateLeadForm({ ...valid, phone: '1'.repeat(50) }).ok).toBe(true);
    const phone = validateLeadForm({ ...valid, phone: '1'.repeat(51) });
    expect(phone.ok ? [] : phone.issues.map((i) => [i.field, i.kind])).toEqual([
      ['phone', 'other'],
    ]);
    const email = validateLeadForm({ ...valid, email: `${'a'.repeat(310)}@example.com` });
    expect(email.ok ? [] : email.issues.map((i) => i.kind)).toContain('other');
  });

  it('classifies wrong types and values outside the enumerations', () => {
    const result = validateLeadForm({
      ...valid,
      lastName: null as unknown as string,
      status: 'closed' as LeadStatus,
      visibility: 'public' as 'team',
    });
    expect(result.ok ? [] : result.issues.map((i) => [i.field, i.kind])).toEqual([
      ['lastName', 'missing'],
      ['status', 'other'],
      ['visibility', 'other'],
    ]);
    // Not a text at all is a wrong type, for the enumerations too.
    const untyped = validateLeadForm({
      ...valid,
      status: 5 as unknown as LeadStatus,
      visibility: null as unknown as 'team',
    });
    expect(untyped.ok ? [] : untyped.issues.map((i) => [i.field, i.kind])).toEqual([
      ['status', 'missing'],
      ['visibility', 'missing'],
    ]);
  });
});

describe('money', () => {
  it.each([
    ['JPY', 0],
    ['jpy', 0],
    ['XPF', 0],
    ['KWD', 3],
    ['tnd', 3],
    ['EUR', 2],
    ['NOK', 2],
    ['ZZZ', 2],
    ['', 2],
  ])('%s has %i minor digits', (code, digits) => {
    expect(currencyMinorDigits(code)).toBe(digits);
  });

  it.each([
    [1.5, 'JPY', 2],
    [1.5, 'jpy', 2],
    [12.345, 'KWD', 12345],
    [10, 'ZZZ', 1000],
    [0.285, 'EUR', 28],
    [1.005, 'EUR', 100],
    [2.675, 'EUR', 268],
    [-1.5, 'JPY', -1],
    [-0.4, 'JPY', 0],
    [19.99, 'NOK', 1999],
  ])('majorToMinor(%d, %s) = %d', (amount, code, minor) => {
    expect(Object.is(majorToMinor(amount, code), minor)).toBe(true);
  });

  it.each([
    [150, 'EUR', 1.5],
    [150, 'JPY', 150],
    [12345, 'KWD', 12.345],
    [1, 'EUR', 0.01],
  ])('minorToMajor(%d, %s) = %d', (amount, code, major) => {
    expect(minorToMajor(amount, code)).toBe(major);
  });
});

describe('followupCutoffIso', () => {
  const now = new Date('2025-03-10T12:00:00.000Z');
  it.each([
    [0, null],
    [-3, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [7, '2025-03-03T12:00:00.000Z'],
    [7.9, '2025-03-03T12:00:00.000Z'],
    [0.5, '2025-03-09T12:00:00.000Z'],
    [5000, new Date(now.getTime() - 3650 * 86_400_000).toISOString()],
  ])('%d days gives %s', (days, expected) => {
    expect(followupCutoffIso(days, now)).toBe(expected);
  });
});
