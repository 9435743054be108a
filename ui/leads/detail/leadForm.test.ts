import { afterAll, describe, expect, it } from 'vitest';
import { testLead } from '@/testing/leadFixtures';
import { validateLeadForm, type CleanLeadForm, type Lead } from '../leadModel';
import {
  applyContactChoice,
  applyProfileChoice,
  applyStatusChoice,
  buildLeadRecord,
  companyNameForSave,
  emptyEditorForm,
  expectedValueOf,
  fieldErrorsOf,
  formFromLead,
  plainDecimal,
  primaryContactCandidates,
  type LeadEditorForm,
} from './leadForm';

const savedTz = process.env.TZ;
process.env.TZ = 'Europe/Oslo';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

const NOW = '2025-05-30T09:00:00.000Z';

const stored = (extra: Partial<Lead> = {}): Lead =>
  testLead({ email: 'ann@example.com', phone: '+47 1', visibility: 'team', ...extra });

function form(
  changes: Partial<LeadEditorForm> = {},
  values: Partial<LeadEditorForm['values']> = {},
) {
  const base = emptyEditorForm();
  return { ...base, ...changes, values: { ...base.values, ...values } };
}

function clean(f: LeadEditorForm): CleanLeadForm {
  const result = validateLeadForm(f.values, f.profile === 'b2b');
  if (!result.ok) throw new Error(JSON.stringify(result.issues));
  return result.values;
}

describe('expected value', () => {
  it.each([
    ['1234,5', 'eur', 123450, 'EUR'],
    [' 1234.5 ', 'EUR', 123450, 'EUR'],
    ['1.5', 'JPY', 2, 'JPY'],
    ['1,5', 'kwd', 1500, 'KWD'],
    ['2e3', 'NOK', 200000, 'NOK'],
    ['.5', 'NOK', 50, 'NOK'],
    ['0', 'NOK', 0, 'NOK'],
    ['10', '  ', 1000, null],
    ['12abc', 'NOK', null, null],
    ['-5', 'NOK', null, null],
    ['1,2,3', 'NOK', null, null],
    ['1e400', 'NOK', null, null],
    ['0x10', 'NOK', null, null],
    ['', 'NOK', null, null],
    ['   ', 'NOK', null, null],
  ])('%j %j gives %s %s', (amount, currency, minor, code) => {
    expect(expectedValueOf(amount, currency)).toEqual({ amountMinor: minor, currency: code });
  });

  it.each([
    [1500.5, '1500.5'],
    [2500, '2500'],
    [0.1, '0.1'],
    [1e-7, '0.0000001'],
    [1.5e-9, '0.0000000015'],
    [1e21, '1000000000000000000000'],
    [1.25e22, '12500000000000000000000'],
  ])('plain decimal of %s is %s', (value, text) => {
    expect(plainDecimal(value)).toBe(text);
    expect(Number(plainDecimal(value))).toBe(value);
  });
});

describe('starting an edit', () => {
  it('takes the stored values; a business lead with a contact person drops its e-mail and phone', () => {
    const lead = stored({
      leadProfile: 'b2b',
      companyId: 'c-1',
      companyDisplayName: ' Acme AS ',
      primaryContactId: 'p-1',
      nextFollowupDueAt: '2025-06-01T22:30:00.000Z',
      expectedValueAmountMinor: 150050,
      expectedValueCurrency: 'EUR',
      gdprConsentAt: NOW,
    });
    const edit = formFromLead(lead, true);
    expect(edit.values).toEqual({
      firstName: 'Ann',
      lastName: 'Lee',
      email: '',
      phone: '',
      status: 'open',
      visibility: 'team',
    });
    expect(edit).toMatchObject({
      profile: 'b2b',
      companyId: 'c-1',
      companyName: ' Acme AS ',
      resolvedCompanyName: 'Acme AS',
      primaryContactId: 'p-1',
      // 22:30Z is half past midnight on the 2nd in Oslo.
      nextFollowup: '2025-06-02',
      amount: '1500.5',
      currency: 'EUR',
      consent: true,
    });
    expect(formFromLead(stored(), false).values.email).toBe('ann@example.com');
  });

  it('starts an amount without currency empty with NOK, and a blank consent unticked', () => {
    const edit = formFromLead(stored({ expectedValueAmountMinor: 5, gdprConsentAt: ' ' }), false);
    expect([edit.amount, edit.currency, edit.consent]).toEqual(['', 'NOK', false]);
  });
});

describe('reactions', () => {
  it('applies the suggested follow-up day and the qualified value', () => {
    const f = form({ amount: '7', currency: 'eur', nextFollowup: '2025-01-01' });
    applyStatusChoice(f, 'qualified', '2025-06-03T21:59:00.000Z', 2500);
    expect([f.nextFollowup, f.amount, f.currency]).toEqual(['2025-06-03', '2500', 'eur']);
    const empty = form({ currency: ' ' });
    applyStatusChoice(empty, 'qualified', null, 0.5);
    expect([empty.nextFollowup, empty.amount, empty.currency]).toEqual(['', '0.5', 'NOK']);
    const archived = form({ nextFollowup: '2025-01-01', amount: '3' });
    applyStatusChoice(archived, 'archived', null, 2500);
    expect([archived.nextFollowup, archived.amount]).toEqual(['2025-01-01', '3']);
  });

  it('empties the company when the profile becomes consumer, and contact data when a contact is chosen', () => {
    const f = form({ profile: 'b2c', companyId: 'c', companyName: 'n', resolvedCompanyName: 'r' });
    applyProfileChoice(f);
    expect([f.companyId, f.companyName, f.resolvedCompanyName]).toEqual(['', '', '']);
    const business = form(
      { profile: 'b2b', primaryContactId: 'p' },
      { email: 'a@b.co', phone: '1' },
    );
    applyContactChoice(business);
    expect([business.values.email, business.values.phone]).toEqual(['', '']);
    const consumer = form({ profile: 'b2c', primaryContactId: 'p' }, { email: 'a@b.co' });
    applyContactChoice(consumer);
    expect(consumer.values.email).toBe('a@b.co');
  });
});

describe('validation messages', () => {
  it('maps the first issue of each field to its message key', () => {
    const result = validateLeadForm({
      ...emptyEditorForm().values,
      email: 'not-an-address',
      phone: 'x'.repeat(51),
    });
    expect(result.ok).toBe(false);
    if (result.ok) return;
    expect(fieldErrorsOf(result.issues)).toEqual({
      firstName: 'leads.form.errors.required',
      lastName: 'leads.form.errors.required',
      email: 'leads.form.errors.email',
      phone: 'leads.form.errors.generic',
    });
  });
});

describe('the record to save', () => {
  const create = { mode: 'create' as const, stored: null, premiumShown: true, now: NOW };

  it('creates a consumer: consent time when ticked, null when not, visibility private without premium', () => {
    const f = form(
      { consent: true, leadSource: ' fair ', companyId: ' ' },
      {
        firstName: ' Ann ',
        lastName: 'Lee',
        status: 'won',
        visibility: 'team',
      },
    );
    const record = buildLeadRecord(f, clean(f), create);
    expect(record).toEqual({
      firstName: 'Ann',
      lastName: 'Lee',
      email: null,
      phone: null,
      status: 'won',
      visibility: 'team',
      leadProfile: 'b2c',
      companyId: null,
      primaryContactId: null,
      leadSource: 'fair',
      disqualificationReason: null,
      nextFollowupDueAt: null,
      expectedCloseDate: null,
      expectedValueAmountMinor: null,
      expectedValueCurrency: null,
      companyDisplayName: null,
      gdprConsentAt: NOW,
    });
    const unticked = { ...f, consent: false };
    const held = buildLeadRecord(unticked, clean(unticked), { ...create, premiumShown: false });
    expect([held.gdprConsentAt, held.visibility]).toEqual([null, 'private']);
  });

  it('creates a business lead from a company name alone with blank names', () => {
    const f = form({ profile: 'b2b', companyName: ' Acme AS ', companyId: 'c-9', consent: true });
    const record = buildLeadRecord(f, clean(f), create);
    expect(record).toMatchObject({
      firstName: ' ',
      lastName: ' ',
      leadProfile: 'b2b',
      companyId: 'c-9',
      companyDisplayName: 'Acme AS',
    });
    // Business leads have no consent box: the field is not part of the record.
    expect('gdprConsentAt' in record).toBe(false);
  });

  it.each([
    ['typed company name', { companyName: ' Typed ', resolvedCompanyName: 'Resolved' }, 'Typed'],
    ['resolved name', { companyName: ' ', resolvedCompanyName: ' Resolved ' }, 'Resolved'],
    ['person name', { companyName: '', resolvedCompanyName: '' }, 'Bo Ek'],
  ])('business display name from the %s', (_name, changes, expected) => {
    const f = form({ profile: 'b2b', ...changes }, { firstName: 'Bo', lastName: 'Ek' });
    expect(buildLeadRecord(f, clean(f), create).companyDisplayName).toBe(expected);
  });

  it('edits a business lead: stored names, contact data dropped with a contact, no consent field', () => {
    const lead = stored({ leadProfile: 'b2b', firstName: 'Old', lastName: 'Name' });
    const f = form(
      { profile: 'b2b', primaryContactId: ' p-1 ', companyName: 'Acme' },
      { firstName: 'New', lastName: 'Name', email: 'x@y.co', phone: '2' },
    );
    const record = buildLeadRecord(f, clean(f), { ...create, mode: 'edit', stored: lead });
    expect(record).toMatchObject({
      firstName: 'Old',
      lastName: 'Name',
      email: null,
      phone: null,
      primaryContactId: 'p-1',
    });
    expect('gdprConsentAt' in record).toBe(false);
  });

  it('edits a legacy or consumer lead with the consent box, whatever the form profile', () => {
    for (const leadProfile of ['simple', 'b2c'] as const) {
      const f = form({ profile: 'b2b', consent: true }, { firstName: 'A', lastName: 'B' });
      const edit = { ...create, mode: 'edit' as const, stored: stored({ leadProfile }) };
      expect(buildLeadRecord(f, clean(f), edit).gdprConsentAt).toBe(NOW);
    }
  });

  it('keeps the reason only for a lost lead, parses the follow-up day and drops a consumer contact', () => {
    const base = { disqualificationReason: ' too pricey ', nextFollowup: '2025-06-02' };
    const lost = form(
      { ...base, primaryContactId: 'p-1' },
      { firstName: 'A', lastName: 'B', status: 'lost' },
    );
    expect(buildLeadRecord(lost, clean(lost), create)).toMatchObject({
      disqualificationReason: 'too pricey',
      nextFollowupDueAt: '2025-06-02T10:00:00.000Z',
      primaryContactId: null,
    });
    const open = form(base, { firstName: 'A', lastName: 'B', status: 'open' });
    expect(buildLeadRecord(open, clean(open), create).disqualificationReason).toBeNull();
  });

  it('names the company after the person when no company name is typed', () => {
    const f = form({ profile: 'b2b', companyName: '  ' }, { firstName: ' Bo ', lastName: '' });
    expect(companyNameForSave(f, clean(f))).toBe('Bo');
    const nothing = form({ profile: 'b2b' });
    expect(companyNameForSave(nothing, clean(nothing))).toBe('');
  });
});

describe('primary contact candidates', () => {
  it('offers consumer and legacy leads except the one edited, labelled with name and e-mail', () => {
    const leads = [
      stored({ id: 'a', firstName: ' ', lastName: '', email: null, leadProfile: 'simple' }),
      stored({ id: 'b', leadProfile: 'b2b' }),
      stored({ id: 'c', email: ' c@example.com ' }),
      stored({ id: 'self' }),
    ];
    expect(primaryContactCandidates(leads, 'self')).toEqual([
      { id: 'a', label: 'a' },
      { id: 'c', label: 'Ann Lee · c@example.com' },
    ]);
  });
});
