// Finding the stored lead a row matches: by e-mail address or phone number, compared by
// their keys (e-mail in lower case, phone digits with "00" read as "+"). The stored leads are
// looked up a batch of rows at a time through indexes on the same keys computed in SQL, so
// the page never holds more of them than the batch matches.
import { getLocalDb } from '@/core/db';
import { LEAD_SELECT } from '@/leads/leadColumns';
import { mapLeadRow, type Lead, type LeadRow } from '@/leads/leadModel';
import { LEAD_LIST_ORDER } from '@/leads/leadQueries';
import { cellsOf, splitFullName } from './importCells';
import type { ColumnMapping } from './importFields';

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
      const company = companyKey(lead.companyDisplayName);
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
    return this.companies.get(companyKey(name) ?? '');
  }
}

export function companyKey(name: string | null | undefined): string | null {
  const key = (name ?? '').trim().toLowerCase();
  return key === '' ? null : key;
}

// The same keys in SQL, for the indexes that find stored leads (the indexes and the lookups
// must use these texts). SQLite's lower() folds ASCII letters only and its trim() spaces
// only, so a stored value holding a character the page's key could treat otherwise gets the
// key '' ("irregular"): those few leads are read once per import and keyed by the page.
// The phone index holds the digits alone; a key with "+" is looked up as its digits and as
// "00" and its digits, and the page's own keys decide among what that finds.

export function emailKeySql(column: string): string {
  return `(CASE WHEN ${column} GLOB '*[^ -~]*' THEN '' ELSE nullif(lower(trim(${column})), '') END)`;
}

export function phoneKeySql(column: string): string {
  let digits = column;
  for (const mark of [' ', '-', '(', ')', '.', '/', '+'])
    digits = `replace(${digits}, '${mark}', '')`;
  return `(CASE WHEN ${column} GLOB '*[^0-9 ()./+-]*' THEN '' ELSE nullif(${digits}, '') END)`;
}

/**
 * The Latin-1 capitals folded in SQL as in the page (lower case is 0x20 above). SQLite's
 * parser bounds how deep replace() may nest, so the rarer capitals make a name irregular.
 */
const FOLDED_CAPITALS = 'ÀÁÄÅÆÇÈÉÑÖØÜ';

export function companyKeySql(column: string): string {
  let folded = column;
  for (const capital of FOLDED_CAPITALS)
    folded = `replace(${folded}, '${capital}', '${String.fromCharCode(capital.charCodeAt(0) + 0x20)}')`;
  return (
    `(CASE WHEN ${column} GLOB '*[^ -~×ß-ÿ${FOLDED_CAPITALS}]*' THEN '' ` +
    `ELSE nullif(lower(trim(${folded})), '') END)`
  );
}

/** The values of the phone index a page's phone key can be stored under. */
export function phoneDigitsOf(key: string): string[] {
  return key.startsWith('+') ? [key.slice(1), `00${key.slice(1)}`] : [key];
}

const EMAIL_KEY = emailKeySql('email');
const PHONE_KEY = phoneKeySql('phone');
const COMPANY_KEY = companyKeySql('company_display_name');
const COMPANY_LEADS = "lead_profile = 'b2b' AND company_id IS NOT NULL";

/**
 * The stored leads of a batch's keys ($1 e-mail keys, $2 phone digits, $3 company keys, as
 * JSON arrays) and of the irregular leads they match ($4 ids), in the list's order, so that
 * the first lead of a key wins as it always did.
 */
export const STORED_MATCH_SQL =
  `${LEAD_SELECT} WHERE id IN (` +
  `SELECT id FROM leads WHERE ${EMAIL_KEY} IN (SELECT value FROM json_each($1)) ` +
  `UNION SELECT id FROM leads WHERE ${PHONE_KEY} IN (SELECT value FROM json_each($2)) ` +
  `UNION SELECT id FROM leads WHERE ${COMPANY_LEADS} AND ${COMPANY_KEY} IN (SELECT value FROM json_each($3)) ` +
  `UNION SELECT value FROM json_each($4))${LEAD_LIST_ORDER}`;

/** The leads whose keys SQL cannot compute: ids and the values keyed by the page. */
export const IRREGULAR_SQL =
  'SELECT id, email, phone, company_display_name FROM leads ' +
  `WHERE ${EMAIL_KEY} = '' OR ${PHONE_KEY} = '' OR (${COMPANY_LEADS} AND ${COMPANY_KEY} = '')`;

/** The keys a batch of rows may ask for: e-mail, phone and company name. */
export interface MatchKeys {
  emails: Set<string>;
  phones: Set<string>;
  companies: Set<string>;
}

/** The keys of a batch of file rows, including the names a business lead may take as company. */
export function keysOfRows(
  rows: readonly (readonly string[])[],
  mapping: ColumnMapping,
): MatchKeys {
  const keys: MatchKeys = { emails: new Set(), phones: new Set(), companies: new Set() };
  const add = (set: Set<string>, key: string | null) => {
    if (key !== null) set.add(key);
  };
  for (const row of rows) {
    const cells = cellsOf(row, mapping);
    add(keys.emails, emailKey(cells.email));
    add(keys.phones, phoneKey(cells.phone));
    add(keys.companies, companyKey(cells.companyName));
    let first = cells.firstName ?? '';
    let last = cells.lastName ?? '';
    if (cells.fullName && first === '' && last === '')
      ({ firstName: first, lastName: last } = splitFullName(cells.fullName));
    add(keys.companies, companyKey(`${first.trim()} ${last.trim()}`));
  }
  return keys;
}

/**
 * Finds stored leads for batches of rows: one indexed query per batch. The few stored leads
 * whose keys SQL cannot compute are read once (ids and keys only).
 */
export class StoredLeadMatcher {
  private irregular: Promise<Map<string, string[]>> | null = null;

  /** The stored leads a batch of rows can match, as an index with the page's rules. */
  async indexFor(keys: MatchKeys): Promise<LeadMatchIndex> {
    const irregular = await (this.irregular ??= this.readIrregular());
    const ids = new Set<string>();
    const addIds = (prefix: string, set: Set<string>) => {
      if (irregular.size === 0) return;
      for (const key of set) for (const id of irregular.get(prefix + key) ?? []) ids.add(id);
    };
    addIds('e', keys.emails);
    addIds('p', keys.phones);
    addIds('c', keys.companies);
    if (keys.emails.size + keys.phones.size + keys.companies.size + ids.size === 0)
      return new LeadMatchIndex([]);
    const db = await getLocalDb();
    if (!db) return new LeadMatchIndex([]);
    const rows = await db.select(STORED_MATCH_SQL, [
      JSON.stringify([...keys.emails]),
      JSON.stringify([...keys.phones].flatMap(phoneDigitsOf)),
      JSON.stringify([...keys.companies]),
      JSON.stringify([...ids]),
    ]);
    return new LeadMatchIndex(rows.map((row) => mapLeadRow(row as LeadRow)));
  }

  private async readIrregular(): Promise<Map<string, string[]>> {
    const db = await getLocalDb();
    const rows = db ? await db.select(IRREGULAR_SQL) : [];
    const found = new Map<string, string[]>();
    const add = (key: string | null, id: string) => {
      if (key === null) return;
      const ids = found.get(key);
      if (ids) ids.push(id);
      else found.set(key, [id]);
    };
    for (const row of rows) {
      const id = String(row.id);
      const email = emailKey(typeof row.email === 'string' ? row.email : null);
      const phone = phoneKey(typeof row.phone === 'string' ? row.phone : null);
      const company = companyKey(
        typeof row.company_display_name === 'string' ? row.company_display_name : null,
      );
      add(email === null ? null : `e${email}`, id);
      add(phone === null ? null : `p${phone}`, id);
      add(company === null ? null : `c${company}`, id);
    }
    return found;
  }
}

/** The SQL of the key indexes, as the database's migration creates them. */
export const MATCH_KEY_INDEXES = {
  idx_leads_email_key: `ON leads (${EMAIL_KEY})`,
  idx_leads_phone_key: `ON leads (${PHONE_KEY})`,
  idx_leads_company_key: `ON leads (${COMPANY_KEY}) WHERE ${COMPANY_LEADS}`,
};
