import { acceptWith, authHeaders, cloudRequest, type CloudResult } from '@/core/session/cloudApi';
import { CONVERTIBLE_FIELDS, type CloudLeadField, type OptionalLeadField } from '../leadColumns';
import type { Lead } from '../leadModel';
import {
  cloudCompanyBodySchema,
  cloudLeadBodySchema,
  cloudLeadListBodySchema,
  type CloudCompany,
  type CloudLead,
} from './cloudLeadSchema';

/** Fallback code of the leads and companies requests when the server names none. */
export const CLOUD_LEADS_FALLBACK_ERROR = 'request_failed';

type SentField = Exclude<CloudLeadField, 'id' | 'createdAt' | 'updatedAt'>;
type AlwaysPresent = Exclude<SentField, OptionalLeadField | 'email' | 'phone'>;

/** Fields that a lead update may send; null clears a field in the cloud. */
export type CloudLeadPatch = Partial<
  Pick<CloudLead, AlwaysPresent> & {
    [K in Exclude<SentField, AlwaysPresent>]: NonNullable<Lead[K]> | null;
  }
>;

function headers(token: string, tenantId: string): Record<string, string> {
  return { ...authHeaders(token, tenantId), 'Content-Type': 'application/json' };
}

/** One page of the tenant's leads. */
export function listCloudLeads(
  baseUrl: string,
  token: string,
  tenantId: string,
  page: { limit: number; offset: number },
): Promise<CloudResult<{ rows: CloudLead[]; total: number }>> {
  const query = new URLSearchParams({ limit: String(page.limit), offset: String(page.offset) });
  return cloudRequest({
    baseUrl,
    path: `/v1/leads?${query.toString()}`,
    method: 'GET',
    headers: headers(token, tenantId),
    fallbackError: CLOUD_LEADS_FALLBACK_ERROR,
    accept: acceptWith(cloudLeadListBodySchema, (b) => ({ rows: b.data, total: b.total })),
  });
}

export function createCloudCompany(
  baseUrl: string,
  token: string,
  tenantId: string,
  name: string,
): Promise<CloudResult<{ data: CloudCompany }>> {
  return cloudRequest({
    baseUrl,
    path: '/v1/companies',
    method: 'POST',
    headers: headers(token, tenantId),
    body: { name },
    fallbackError: CLOUD_LEADS_FALLBACK_ERROR,
    accept: acceptWith(cloudCompanyBodySchema, (b) => ({ data: b.data })),
  });
}

export function fetchCloudCompany(
  baseUrl: string,
  token: string,
  tenantId: string,
  companyId: string,
): Promise<CloudResult<{ data: CloudCompany }>> {
  return cloudRequest({
    baseUrl,
    path: `/v1/companies/${encodeURIComponent(companyId)}`,
    method: 'GET',
    headers: headers(token, tenantId),
    fallbackError: CLOUD_LEADS_FALLBACK_ERROR,
    accept: acceptWith(cloudCompanyBodySchema, (b) => ({ data: b.data })),
  });
}

export function updateCloudLead(
  baseUrl: string,
  token: string,
  tenantId: string,
  leadId: string,
  patch: CloudLeadPatch,
): Promise<CloudResult<{ row: CloudLead }>> {
  return cloudRequest({
    baseUrl,
    path: `/v1/leads/${encodeURIComponent(leadId)}`,
    method: 'PATCH',
    headers: headers(token, tenantId),
    body: patch,
    fallbackError: CLOUD_LEADS_FALLBACK_ERROR,
    accept: acceptWith(cloudLeadBodySchema, (b) => ({ row: b.data })),
  });
}

/** The body sent after a lead was converted to the consumer profile. */
export const CONVERT_TO_CONSUMER_PATCH: Readonly<CloudLeadPatch> = Object.freeze({
  leadProfile: 'b2c',
  ...Object.fromEntries(CONVERTIBLE_FIELDS.map((field) => [field, null])),
});
