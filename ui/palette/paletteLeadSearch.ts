// The palette's lead search: the first matches of a name, company, e-mail or phone, read with a
// LIMIT so that typing costs the same at 100 000 leads as at 100. Kept apart so that it can
// move to the leads' full-text index.
import { getLocalDb } from '@/core/db';
import { leadColumnsSelect } from '@/leads/leadRepository';
import { mapLeadRow, type LeadRow } from '@/leads/leadModel';
import { leadDisplayName } from '@/leads/leadDisplay';
import type { PaletteLeadFields } from './paletteRanking';

export const PALETTE_LEAD_LIMIT = 20;

export interface PaletteLead extends PaletteLeadFields {
  id: string;
}

const SEARCH_SQL =
  `${leadColumnsSelect} WHERE instr(lower(first_name || ' ' || last_name || ' ' || ` +
  "coalesce(company_display_name, '') || ' ' || coalesce(email, '') || ' ' || coalesce(phone, '')), " +
  'lower($1)) > 0 ORDER BY updated_at DESC, id ASC LIMIT $2';

export async function searchLeadsForPalette(query: string): Promise<PaletteLead[]> {
  const text = query.trim();
  if (text === '') return [];
  const db = await getLocalDb();
  if (!db) return [];
  const rows = await db.select(SEARCH_SQL, [text, PALETTE_LEAD_LIMIT]);
  return rows.map((row) => {
    const lead = mapLeadRow(row as LeadRow);
    const person = [lead.firstName, lead.lastName].map((part) => (part ?? '').trim()).join(' ');
    return {
      id: lead.id,
      name: person.trim() || leadDisplayName(lead),
      company: (lead.companyDisplayName ?? '').trim(),
      email: (lead.email ?? '').trim(),
      phone: (lead.phone ?? '').trim(),
    };
  });
}
