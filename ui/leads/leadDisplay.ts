// How a lead appears in the leads table: names, contact columns, which rows are listed.
import { LEAD_STATUSES, localDayOf, type Lead, type LeadStatus } from './leadModel';

/** Shown in a cell that has no value. */
export const EMPTY_CELL = '—';

/** Finds a lead by id (the id trimmed; an empty id finds nothing). */
export type LeadLookup = (id: string) => Lead | undefined;

/** Company id to company name, as the workspace learned it. */
export type CompanyNameLookup = Pick<ReadonlyMap<string, string>, 'get'>;

function trimmed(value: string | null | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** First and last name joined by a blank, trimmed (empty when both are blank). */
export function personName(lead: Pick<Lead, 'firstName' | 'lastName'>): string {
  return `${lead.firstName ?? ''} ${lead.lastName ?? ''}`.trim();
}

/** Ids up to 14 characters whole; longer ones as the first 8, "…" and the last 4. */
export function shortenId(id: string): string {
  const text = trimmed(id);
  if (text.length <= 14) return text;
  return `${text.slice(0, 8)}…${text.slice(-4)}`;
}

export function isBusinessLead(lead: Pick<Lead, 'leadProfile'>): boolean {
  return lead.leadProfile === 'b2b';
}

/**
 * The name of a row: consumers and legacy leads by their person name; business leads with a
 * company by the company's name (stored on the lead, else learned, else the shortened id);
 * business leads without a company by the person name. "—" when nothing is left.
 */
export function leadDisplayName(lead: Lead, companyNames?: CompanyNameLookup): string {
  if (isBusinessLead(lead)) {
    const companyId = trimmed(lead.companyId);
    if (companyId !== '') {
      const stored = trimmed(lead.companyDisplayName);
      if (stored !== '') return stored;
      const learned = companyNames?.get(companyId);
      if (typeof learned === 'string' && learned.trim() !== '') return learned;
      return shortenId(companyId);
    }
  }
  return personName(lead) || EMPTY_CELL;
}

/** The contact a business lead names, when that lead is known here. */
export function primaryContactOf(lead: Lead, leadById: LeadLookup): Lead | undefined {
  if (!isBusinessLead(lead)) return undefined;
  const contactId = trimmed(lead.primaryContactId);
  return contactId === '' ? undefined : leadById(contactId);
}

/**
 * The person to talk to at a business lead: its primary contact's name, else the lead's own
 * person name; null when neither has one and for every consumer or legacy lead.
 */
export function contactPersonName(lead: Lead, leadById: LeadLookup): string | null {
  if (!isBusinessLead(lead)) return null;
  const contactName = (() => {
    const contact = primaryContactOf(lead, leadById);
    return contact ? personName(contact) : '';
  })();
  if (contactName !== '') return contactName;
  const own = personName(lead);
  return own === '' ? null : own;
}

function contactColumn(lead: Lead, leadById: LeadLookup, field: 'email' | 'phone'): string {
  const contact = primaryContactOf(lead, leadById);
  if (contact) return trimmed(contact[field]) || EMPTY_CELL;
  return lead[field] ?? EMPTY_CELL;
}

/** The e-mail cell: a business lead's known contact's address, else the lead's own. */
export function contactEmail(lead: Lead, leadById: LeadLookup): string {
  return contactColumn(lead, leadById, 'email');
}

/** The phone cell: a business lead's known contact's number, else the lead's own. */
export function contactPhone(lead: Lead, leadById: LeadLookup): string {
  return contactColumn(lead, leadById, 'phone');
}

/** Ids of the consumer and legacy leads that some business lead names as its contact. */
export function contactIdsOfBusinessLeads(allLeads: Iterable<Lead>): Set<string> {
  const ids = new Set<string>();
  for (const lead of allLeads) {
    if (!isBusinessLead(lead)) continue;
    const contactId = trimmed(lead.primaryContactId);
    if (contactId !== '') ids.add(contactId);
  }
  return ids;
}

/**
 * The rows of the table: `leads` in their order without the consumer and legacy leads that a
 * business lead of `allLeads` names as its contact (they are reached through that business
 * lead). Business leads are always listed.
 */
export function visibleLeads(leads: readonly Lead[], allLeads: Iterable<Lead>): Lead[] {
  const hidden = contactIdsOfBusinessLeads(allLeads);
  if (hidden.size === 0) return leads.slice();
  return leads.filter((lead) => isBusinessLead(lead) || !hidden.has(lead.id));
}

/** The status a row is coloured by; unknown statuses get the neutral look. */
export function statusTone(status: string): LeadStatus | 'unknown' {
  return (LEAD_STATUSES as readonly string[]).includes(status) ? (status as LeadStatus) : 'unknown';
}

/**
 * The next follow-up cell: the local day of the due time written by `formatDay` (a medium
 * date in the format locale); "—" without a due time or when it cannot be read.
 */
export function nextFollowupText(lead: Lead, formatDay: (day: string) => string): string {
  const due = lead.nextFollowupDueAt;
  if (!due) return EMPTY_CELL;
  const day = localDayOf(due);
  return day === '' ? EMPTY_CELL : formatDay(day);
}
