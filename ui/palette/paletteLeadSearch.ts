// The palette's lead search: the first matches of a name, company, e-mail or phone, read with a
// LIMIT. Names, e-mail and phone go through the leads page's search (the trigram index for
// three characters or more); the company name is matched beside it.
import { getLocalDb } from '@/core/db';
import { LEAD_SELECT } from '@/leads/leadColumns';
import { leadFilterSql, SqlParams } from '@/leads/leadQueries';
import { mapLeadRow, type LeadRow } from '@/leads/leadModel';
import { leadDisplayName } from '@/leads/leadDisplay';
import type { PaletteLeadFields } from './paletteRanking';

export const PALETTE_LEAD_LIMIT = 20;

export interface PaletteLead extends PaletteLeadFields {
  id: string;
}

function searchStatement(text: string): { sql: string; values: unknown[] } {
  const params = new SqlParams();
  const person = leadFilterSql({ search: text }, params);
  const company = `instr(lower(coalesce(company_display_name, '')), lower(${params.add(text)})) > 0`;
  const limit = params.add(PALETTE_LEAD_LIMIT);
  return {
    sql: `${LEAD_SELECT} WHERE (${person}) OR (${company}) ORDER BY updated_at DESC, id ASC LIMIT ${limit}`,
    values: params.values,
  };
}

export async function searchLeadsForPalette(query: string): Promise<PaletteLead[]> {
  const text = query.trim();
  if (text === '') return [];
  const db = await getLocalDb();
  if (!db) return [];
  const { sql, values } = searchStatement(text);
  const rows = await db.select(sql, values);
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
