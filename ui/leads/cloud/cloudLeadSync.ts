import { getLocalDb } from '@/core/db';
import type { CloudResult } from '@/core/session/cloudApi';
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

export const UPSERT_CLOUD_LEAD_SQL =
  'INSERT INTO leads ( id, first_name, last_name, email, phone, status, visibility, lead_profile, ' +
  'company_id, primary_contact_id, lead_source, disqualification_reason, next_followup_due_at, ' +
  'expected_close_date, expected_value_amount_minor, expected_value_currency, gdpr_consent_at, ' +
  'company_display_name, created_at, updated_at ) VALUES ( $1, $2, $3, $4, $5, $6, $7, $8, $9, ' +
  '$10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20 ) ON CONFLICT(id) DO UPDATE SET ' +
  'first_name = excluded.first_name, last_name = excluded.last_name, email = excluded.email, ' +
  'phone = excluded.phone, status = excluded.status, visibility = excluded.visibility, ' +
  'lead_profile = excluded.lead_profile, company_id = excluded.company_id, ' +
  'primary_contact_id = excluded.primary_contact_id, lead_source = excluded.lead_source, ' +
  'disqualification_reason = excluded.disqualification_reason, ' +
  'next_followup_due_at = excluded.next_followup_due_at, ' +
  'expected_close_date = excluded.expected_close_date, ' +
  'expected_value_amount_minor = excluded.expected_value_amount_minor, ' +
  'expected_value_currency = excluded.expected_value_currency, ' +
  'gdpr_consent_at = excluded.gdpr_consent_at, ' +
  'company_display_name = COALESCE(excluded.company_display_name, leads.company_display_name), ' +
  'updated_at = excluded.updated_at';

function isLocalStatus(status: string): status is LeadStatus {
  return (LEAD_STATUSES as readonly string[]).includes(status);
}

function isLocalVisibility(visibility: string): boolean {
  return (LEAD_VISIBILITIES as readonly string[]).includes(visibility);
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

  await db.execute(UPSERT_CLOUD_LEAD_SQL, [
    lead.id,
    lead.firstName,
    lead.lastName,
    trimmedOrNull(lead.email),
    trimmedOrNull(lead.phone),
    status,
    lead.visibility,
    lead.leadProfile,
    lead.companyId ?? null,
    lead.primaryContactId ?? null,
    lead.leadSource ?? null,
    lead.disqualificationReason ?? null,
    lead.nextFollowupDueAt ?? null,
    lead.expectedCloseDate ?? null,
    lead.expectedValueAmountMinor ?? null,
    lead.expectedValueCurrency ?? null,
    consent,
    null,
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
