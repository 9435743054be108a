import { getLocalDb } from '@/core/db';
import type { CloudResult } from '@/core/session/cloudApi';
import {
  CLOUD_LEAD_FIELDS,
  INSERT_LEAD_SQL,
  WRITABLE_LEAD_COLUMNS,
  WRITABLE_LEAD_FIELDS,
  leadColumn,
  writableValues,
  type WritableLeadField,
} from '../leadColumns';
import { getLocalLead } from '../leadRepository';
import {
  LEAD_STATUSES,
  LEAD_VISIBILITIES,
  normalizeLeadStatus,
  type LeadStatus,
} from '../leadModel';
import { listCloudLeads } from './cloudLeadsClient';
import type { CloudLead } from './cloudLeadSchema';

/** Leads per page of a pull; the offset always advances by this much. */
export const CLOUD_PULL_PAGE_SIZE = 100;

/**
 * Inserts a lead or replaces every writable column of the stored one (and its update time).
 * A company name given as null keeps the local one: the cloud does not carry it.
 */
export const UPSERT_CLOUD_LEAD_SQL = (() => {
  const kept = leadColumn('companyDisplayName');
  const sets = WRITABLE_LEAD_COLUMNS.map(({ column }) =>
    column === kept
      ? `${column} = COALESCE(excluded.${column}, leads.${column})`
      : `${column} = excluded.${column}`,
  );
  return `${INSERT_LEAD_SQL} ON CONFLICT(id) DO UPDATE SET ${sets.join(', ')}, updated_at = excluded.updated_at`;
})();

function isLocalStatus(status: string): status is LeadStatus {
  return (LEAD_STATUSES as readonly string[]).includes(status);
}

function isLocalVisibility(visibility: string): boolean {
  return (LEAD_VISIBILITIES as readonly string[]).includes(visibility);
}

function isWritable(field: string): field is WritableLeadField {
  return (WRITABLE_LEAD_FIELDS as readonly string[]).includes(field);
}

function trimmedOrNull(value: string | null | undefined): string | null {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? null : text;
}

/**
 * Stores a cloud lead locally. The cloud's values replace local ones except the creation
 * time, the locally recorded consent and the local company name. A lead whose status or
 * visibility this device does not know is skipped. Bridge errors pass through.
 */
export async function upsertLocalLeadFromCloud(lead: CloudLead): Promise<void> {
  const db = await getLocalDb();
  if (!db) return;
  if (!isLocalStatus(lead.status) || !isLocalVisibility(lead.visibility)) return;

  const local = await getLocalLead(lead.id);
  const consent =
    trimmedOrNull(local?.gdprConsentAt) === null ? null : (local?.gdprConsentAt ?? null);
  const status = normalizeLeadStatus(lead.leadProfile, consent, lead.status);

  const values: Partial<Record<WritableLeadField, unknown>> = {};
  for (const field of CLOUD_LEAD_FIELDS) {
    if (isWritable(field)) values[field] = lead[field];
  }
  values.email = trimmedOrNull(lead.email);
  values.phone = trimmedOrNull(lead.phone);
  values.status = status;
  values.gdprConsentAt = consent;
  values.companyDisplayName = null;
  await db.execute(UPSERT_CLOUD_LEAD_SQL, [
    lead.id,
    ...writableValues(values),
    lead.createdAt,
    lead.updatedAt,
  ]);
}

/**
 * Copies the tenant's leads into the local database, one page after the other. Stops at the
 * first failed page (what was written stays) and after an empty page or the last one.
 */
export async function pullCloudLeads(
  baseUrl: string,
  token: string,
  tenantId: string,
): Promise<CloudResult<Record<never, never>>> {
  let offset = 0;
  for (;;) {
    const page = await listCloudLeads(baseUrl, token, tenantId, {
      limit: CLOUD_PULL_PAGE_SIZE,
      offset,
    });
    if (!page.ok) return page;
    for (const lead of page.rows) {
      await upsertLocalLeadFromCloud(lead);
    }
    if (page.rows.length === 0 || offset + page.rows.length >= page.total) return { ok: true };
    offset += CLOUD_PULL_PAGE_SIZE;
  }
}
