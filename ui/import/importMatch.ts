// Finding the stored lead a row matches: by e-mail address or phone number, compared by
// their keys (e-mail in lower case, phone digits with "00" read as "+").
import type { Lead } from '@/leads/leadModel';

export function emailKey(email: string | null | undefined): string | null {
  const key = (email ?? '').trim().toLowerCase();
  return key === '' ? null : key;
}

/** Digits of a phone number with "00" read as "+"; null below six digits. */
export function phoneKey(phone: string | null | undefined): string | null {
  let text = (phone ?? '').trim();
  if (text.startsWith('00')) text = `+${text.slice(2)}`;
  const plus = text.startsWith('+') ? '+' : '';
  const digits = text.replace(/\D/g, '');
  return digits.length >= 6 ? plus + digits : null;
}

/** The existing leads, found by e-mail address and phone number. */
export class LeadMatchIndex {
  private readonly byEmail = new Map<string, Lead>();
  private readonly byPhone = new Map<string, Lead>();
  private readonly companies = new Map<string, string>();

  constructor(leads: readonly Lead[]) {
    for (const lead of leads) {
      const email = emailKey(lead.email);
      if (email && !this.byEmail.has(email)) this.byEmail.set(email, lead);
      const phone = phoneKey(lead.phone);
      if (phone && !this.byPhone.has(phone)) this.byPhone.set(phone, lead);
      const company = lead.companyDisplayName?.trim().toLowerCase();
      if (lead.leadProfile === 'b2b' && company && lead.companyId)
        this.companies.set(company, lead.companyId);
    }
  }

  find(email: string | null, phone: string | null): Lead[] {
    const found: Lead[] = [];
    const byEmail = email ? this.byEmail.get(email) : undefined;
    const byPhone = phone ? this.byPhone.get(phone) : undefined;
    if (byEmail) found.push(byEmail);
    if (byPhone && byPhone !== byEmail) found.push(byPhone);
    return found;
  }

  companyId(name: string): string | undefined {
    return this.companies.get(name.trim().toLowerCase());
  }

  rememberCompany(name: string, id: string): void {
    this.companies.set(name.trim().toLowerCase(), id);
  }
}
