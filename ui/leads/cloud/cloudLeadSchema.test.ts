import { describe, expect, it } from 'vitest';
import { CLOUD_UUID_PATTERN, cloudCompanySchema, cloudLeadSchema } from './cloudLeadSchema';

const LEAD = {
  id: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
  tenantId: '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f',
  ownerUserId: '0d9c8b7a-6f5e-4d3c-9b2a-1f0e9d8c7b6a',
  firstName: 'Anna',
  lastName: 'Berg',
  leadProfile: 'b2c',
  status: 'open',
  visibility: 'private',
  createdAt: '2025-03-04T11:00:00.000Z',
  updatedAt: '2025-03-05T11:00:00.000Z',
};

describe('UUID rule', () => {
  it.each([
    ['lower case v4', '3f2504e0-4f89-41d3-9a0c-0305e82c3301', true],
    ['upper case', '3F2504E0-4F89-41D3-9A0C-0305E82C3301', true],
    ['version 1, variant 8', 'c232ab00-9414-11ec-8d3d-0242ac130003', true],
    ['version 8, variant b', '3f2504e0-4f89-81d3-ba0c-0305e82c3301', true],
    ['all zero', '00000000-0000-0000-0000-000000000000', true],
    ['all f, either case', 'FFFFFFFF-ffff-FFFF-ffff-FFFFFFFFFFFF', true],
    ['version 0', '3f2504e0-4f89-01d3-9a0c-0305e82c3301', false],
    ['version 9', '3f2504e0-4f89-91d3-9a0c-0305e82c3301', false],
    ['variant c', '3f2504e0-4f89-41d3-ca0c-0305e82c3301', false],
    ['no hyphens', '3f2504e04f8941d39a0c0305e82c3301', false],
    ['braces', '{3f2504e0-4f89-41d3-9a0c-0305e82c3301}', false],
    ['a trailing newline', '3f2504e0-4f89-41d3-9a0c-0305e82c3301\n', false],
    ['not hex', '3f2504e0-4f89-41d3-9a0c-0305e82c330g', false],
  ])('%s', (_name, text, valid) => {
    expect(CLOUD_UUID_PATTERN.test(text)).toBe(valid);
  });
});

describe('cloud lead', () => {
  it.each([
    ['the required members only', {}],
    [
      'nulls where null is allowed',
      { email: null, phone: null, companyId: null, categoryId: null },
    ],
    [
      'text, UUID and integer values',
      {
        email: 'anna@example.org',
        companyId: '00000000-0000-0000-0000-000000000000',
        expectedValueAmountMinor: -9007199254740991,
        expectedValueCurrency: 'SEK',
      },
    ],
    ['the largest safe integer', { expectedValueAmountMinor: 9007199254740991 }],
    ['an unknown status (left to the sync to skip)', { status: 'pending' }],
    ['members it does not know', { score: 7, tags: ['x'] }],
  ])('accepts %s', (_name, extra) => {
    expect(cloudLeadSchema.safeParse({ ...LEAD, ...extra }).success).toBe(true);
  });

  it.each([
    ['an id that is no UUID', { id: 'lead-1' }],
    ['a null tenant id', { tenantId: null }],
    ['a missing owner', { ownerUserId: undefined }],
    ['a null first name', { firstName: null }],
    ['a numeric phone', { phone: 46701234567 }],
    ['an unknown profile', { leadProfile: 'b2g' }],
    ['a null status', { status: null }],
    ['a company id that is no UUID', { companyId: 'acme' }],
    ['an amount with a fraction', { expectedValueAmountMinor: 1.5 }],
    ['an amount beyond the safe range', { expectedValueAmountMinor: 9007199254740992 }],
    ['an amount as text', { expectedValueAmountMinor: '1500' }],
    ['a null creation time', { createdAt: null }],
  ])('rejects %s', (_name, extra) => {
    expect(cloudLeadSchema.safeParse({ ...LEAD, ...extra }).success).toBe(false);
  });
});

describe('company', () => {
  const COMPANY = {
    id: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
    tenantId: '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f',
    name: 'Ekblad Logistik',
    createdAt: '2025-03-04T11:00:00.000Z',
    updatedAt: '2025-03-04T11:00:00.000Z',
  };

  it('accepts optional members as text or absent', () => {
    expect(cloudCompanySchema.safeParse(COMPANY).success).toBe(true);
    expect(
      cloudCompanySchema.safeParse({
        ...COMPANY,
        orgNumber: '556677-8899',
        website: 'https://example.com',
      }).success,
    ).toBe(true);
  });

  it.each([
    ['a null website', { website: null }],
    ['a null organisation number', { orgNumber: null }],
    ['a missing name', { name: undefined }],
  ])('rejects %s', (_name, extra) => {
    expect(cloudCompanySchema.safeParse({ ...COMPANY, ...extra }).success).toBe(false);
  });
});
