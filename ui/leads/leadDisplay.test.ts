import { describe, expect, it } from 'vitest';
import {
  contactEmail,
  contactPersonName,
  contactPhone,
  leadDisplayName,
  nextFollowupText,
  shortenId,
  statusTone,
  visibleLeads,
} from './leadDisplay';
import { testLead } from '@/testing/leadFixtures';
import type { Lead } from './leadModel';

const COMPANY_ID = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';

const lead = (id: string, extra: Partial<Lead> = {}): Lead => testLead({ id, ...extra });

const lookupOf = (leads: Lead[]) => {
  const byId = new Map(leads.map((entry) => [entry.id, entry]));
  return (id: string) => (id.trim() === '' ? undefined : byId.get(id.trim()));
};

describe('shortenId', () => {
  it.each([
    ['', ''],
    ['  abc  ', 'abc'],
    ['12345678901234', '12345678901234'],
    ['123456789012345', '12345678…2345'],
    [COMPANY_ID, '3f2504e0…3301'],
    [`  ${COMPANY_ID}\t`, '3f2504e0…3301'],
  ])('%j → %j', (id, shown) => {
    expect(shortenId(id)).toBe(shown);
  });
});

describe('leadDisplayName', () => {
  const names = new Map([[COMPANY_ID, 'Fjord Logistics AS']]);
  it.each<[string, Partial<Lead>, string]>([
    ['consumer', {}, 'Ann Lee'],
    ['consumer, first name only', { lastName: '  ' }, 'Ann'],
    ['consumer without a name', { firstName: ' ', lastName: '' }, '—'],
    ['legacy', { leadProfile: 'simple', firstName: 'Ola' }, 'Ola Lee'],
    [
      'legacy ignores a company',
      { leadProfile: 'simple', companyId: COMPANY_ID, companyDisplayName: 'X' },
      'Ann Lee',
    ],
    [
      'business with a stored company name',
      { leadProfile: 'b2b', companyId: COMPANY_ID, companyDisplayName: '  Acme AS ' },
      'Acme AS',
    ],
    [
      'business with a learned company name',
      { leadProfile: 'b2b', companyId: COMPANY_ID },
      'Fjord Logistics AS',
    ],
    [
      'business, blank stored name falls back to the learned one',
      { leadProfile: 'b2b', companyId: ` ${COMPANY_ID} `, companyDisplayName: '   ' },
      'Fjord Logistics AS',
    ],
    [
      'business with an unknown company id',
      { leadProfile: 'b2b', companyId: 'aaaaaaaa-4f89-41d3-9a0c-0305e82c9999' },
      'aaaaaaaa…9999',
    ],
    ['business with a short unknown id', { leadProfile: 'b2b', companyId: 'c-17' }, 'c-17'],
    ['business without a company', { leadProfile: 'b2b', firstName: 'Kari' }, 'Kari Lee'],
    [
      'business with a blank company and no name',
      { leadProfile: 'b2b', companyId: '  ', firstName: '', lastName: '' },
      '—',
    ],
  ])('%s', (_case, extra, shown) => {
    expect(leadDisplayName(lead('l1', extra), names)).toBe(shown);
  });
});

describe('contact person and contact columns', () => {
  const contact = lead('p1', {
    firstName: 'Per',
    lastName: 'Berg',
    email: '  per@example.com ',
    phone: '+47 1',
  });
  const silentContact = lead('p2', { firstName: ' ', lastName: ' ', email: null, phone: ' ' });
  const find = lookupOf([contact, silentContact]);
  const business = (extra: Partial<Lead>) =>
    lead('b1', {
      leadProfile: 'b2b',
      companyId: COMPANY_ID,
      firstName: 'Own',
      lastName: 'Name',
      email: 'own@example.com',
      phone: '+47 9',
      ...extra,
    });

  it.each<[string, Lead, string | null, string, string]>([
    [
      'business with a known contact',
      business({ primaryContactId: ' p1 ' }),
      'Per Berg',
      'per@example.com',
      '+47 1',
    ],
    [
      'business whose contact has no name, mail or phone',
      business({ primaryContactId: 'p2' }),
      'Own Name',
      '—',
      '—',
    ],
    [
      'business naming a lead that is not here',
      business({ primaryContactId: 'gone' }),
      'Own Name',
      'own@example.com',
      '+47 9',
    ],
    [
      'business without contact or own name',
      business({ firstName: '', lastName: '', email: null, phone: null }),
      null,
      '—',
      '—',
    ],
    [
      'consumer: never a contact person, own values',
      lead('c1', { primaryContactId: 'p1', email: 'c@example.com' }),
      null,
      'c@example.com',
      '—',
    ],
  ])('%s', (_case, row, person, email, phone) => {
    expect(contactPersonName(row, find)).toBe(person);
    expect(contactEmail(row, find)).toBe(email);
    expect(contactPhone(row, find)).toBe(phone);
  });
});

describe('visibleLeads', () => {
  const person = lead('p1');
  const legacyPerson = lead('p2', { leadProfile: 'simple' });
  const free = lead('p3');
  const business = lead('b1', { leadProfile: 'b2b', primaryContactId: ' p1 ' });
  const businessNamingBusiness = lead('b2', { leadProfile: 'b2b', primaryContactId: 'b3' });
  const namedBusiness = lead('b3', { leadProfile: 'b2b' });
  const consumerNamingPerson = lead('c9', { primaryContactId: 'p3' });
  const legacyOwner = lead('b4', { leadProfile: 'b2b', primaryContactId: 'p2' });

  it('hides consumers and legacy leads named by a business lead, keeps order and businesses', () => {
    const all = [
      person,
      legacyPerson,
      free,
      business,
      businessNamingBusiness,
      namedBusiness,
      consumerNamingPerson,
      legacyOwner,
    ];
    expect(visibleLeads(all, all).map((row) => row.id)).toEqual([
      'p3',
      'b1',
      'b2',
      'b3',
      'c9',
      'b4',
    ]);
  });

  it('hides a contact while its business lead is filtered out, and lists it once it is gone', () => {
    expect(visibleLeads([person, free], [person, free, business]).map((row) => row.id)).toEqual([
      'p3',
    ]);
    expect(visibleLeads([person, free], [person, free]).map((row) => row.id)).toEqual(['p1', 'p3']);
  });
});

describe('status tone and next follow-up', () => {
  it.each([
    ['open', 'open'],
    ['blocked', 'blocked'],
    ['pending', 'unknown'],
    ['', 'unknown'],
  ])('status %j is coloured as %j', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  const formatDay = (day: string) => `<${day}>`;
  it.each<[string | undefined, string]>([
    [undefined, '—'],
    ['not a date', '—'],
    ['2025-03-04T12:00:00', '<2025-03-04>'],
  ])('due %j is shown as %j', (due, shown) => {
    expect(nextFollowupText(lead('x', { nextFollowupDueAt: due }), formatDay)).toBe(shown);
  });

  it('writes the local day of a UTC due time', () => {
    const due = new Date(2025, 5, 30, 23, 30).toISOString();
    expect(nextFollowupText(lead('x', { nextFollowupDueAt: due }), formatDay)).toBe('<2025-06-30>');
  });
});
