import { z } from 'zod';

/**
 * 8-4-4-4-12 hex digits in either case, version digit 1-8, variant digit 8, 9, a or b;
 * the all-zero and all-f UUIDs pass too.
 */
export const CLOUD_UUID_PATTERN =
  /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|00000000-0000-0000-0000-000000000000|ffffffff-ffff-ffff-ffff-ffffffffffff)$/i;

const uuid = z.string().regex(CLOUD_UUID_PATTERN);
/** A JSON number without fraction within ±(2^53 − 1). */
const safeInteger = z.number().int().min(-Number.MAX_SAFE_INTEGER).max(Number.MAX_SAFE_INTEGER);
const textNullOrAbsent = z.string().nullable().optional();
const uuidNullOrAbsent = uuid.nullable().optional();

/** A lead as the cloud sends it. Members not listed are ignored. */
export const cloudLeadSchema = z.object({
  id: uuid,
  tenantId: uuid,
  ownerUserId: uuid,
  firstName: z.string(),
  lastName: z.string(),
  email: textNullOrAbsent,
  phone: textNullOrAbsent,
  leadProfile: z.enum(['simple', 'b2c', 'b2b']),
  status: z.string(),
  visibility: z.string(),
  companyId: uuidNullOrAbsent,
  primaryContactId: uuidNullOrAbsent,
  leadSource: textNullOrAbsent,
  disqualificationReason: textNullOrAbsent,
  nextFollowupDueAt: textNullOrAbsent,
  expectedCloseDate: textNullOrAbsent,
  expectedValueCurrency: textNullOrAbsent,
  expectedValueAmountMinor: safeInteger.nullable().optional(),
  categoryId: uuidNullOrAbsent,
  createdAt: z.string(),
  updatedAt: z.string(),
});
export type CloudLead = z.infer<typeof cloudLeadSchema>;

/** A company as the cloud sends it; `orgNumber` and `website` are text or absent, never null. */
export const cloudCompanySchema = z.object({
  id: uuid,
  tenantId: uuid,
  name: z.string(),
  orgNumber: z.string().optional(),
  website: z.string().optional(),
  createdAt: z.string(),
  updatedAt: z.string(),
});
export type CloudCompany = z.infer<typeof cloudCompanySchema>;

export const cloudLeadListBodySchema = z.object({
  ok: z.literal(true),
  data: z.array(cloudLeadSchema),
  total: safeInteger,
  limit: safeInteger,
  offset: safeInteger,
});

export const cloudLeadBodySchema = z.object({ ok: z.literal(true), data: cloudLeadSchema });
export const cloudCompanyBodySchema = z.object({ ok: z.literal(true), data: cloudCompanySchema });
