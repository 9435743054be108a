// What an import will do with each row of the file: create a lead, update a matching one,
// skip a duplicate, or refuse the row with its reasons. The same rules as the lead editor:
// form validation, a company for business leads, a reason for lost leads, and the GDPR hold
// (a consumer lead without recorded consent is stored "blocked").
import { localeRegistry } from '@/core/i18n/catalogues';
import { lookupMessage } from '@/core/i18n/registry';
import {
  DAY_DATE_PATTERN,
  LEAD_STATUSES,
  LEAD_VISIBILITIES,
  dayToNoonIso,
  majorToMinor,
  normalizeLeadStatus,
  validateLeadForm,
  type Lead,
  type LeadProfile,
  type LeadStatus,
  type LeadVisibility,
} from '@/leads/leadModel';
import { consumerClearingPatch, mergeLeadPatch, type MergedLead } from '@/leads/leadPatch';
import { normalizeHeader, type ColumnMapping, type ImportField } from './importFields';

export type DuplicateMode = 'skip' | 'update';

export interface ImportOptions {
  /** Profile of rows whose profile column is empty, or of every row without such a column. */
  profile: 'b2c' | 'b2b';
  duplicates: DuplicateMode;
  /** Currency of amounts in rows without a currency (the editor's default). */
  defaultCurrency: string;
}

export const defaultImportOptions: Readonly<ImportOptions> = Object.freeze({
  profile: 'b2c',
  duplicates: 'skip',
  defaultCurrency: 'NOK',
});

export type RefuseCode =
  | 'missing_name'
  | 'invalid_email'
  | 'too_long'
  | 'invalid_status'
  | 'invalid_visibility'
  | 'invalid_profile'
  | 'invalid_date'
  | 'invalid_amount'
  | 'invalid_currency'
  | 'company_required'
  | 'lost_without_reason'
  | 'ambiguous_match';

export interface RefuseReason {
  code: RefuseCode;
  field?: ImportField;
}

/** Every column of the lead as the import writes it. */
export type ImportRecord = MergedLead;

export type RowOutcome =
  | { kind: 'create'; record: ImportRecord }
  | { kind: 'update'; record: ImportRecord; leadId: string; matchedBy: 'email' | 'phone' }
  | { kind: 'skip'; reason: 'duplicate_existing'; leadId: string; matchedBy: 'email' | 'phone' }
  | { kind: 'skip'; reason: 'duplicate_in_file'; firstLine: number }
  | { kind: 'skip'; reason: 'empty_row' }
  | { kind: 'refuse'; reasons: RefuseReason[] };

export interface PlannedRow {
  /** Line of the file's table: the header is row 1, so the first data row is 2. */
  line: number;
  outcome: RowOutcome;
}

export interface PlanSummary {
  create: number;
  update: number;
  skip: number;
  refuse: number;
  /** Rows that will be stored "blocked" because consent is missing. */
  held: number;
}

// ---------------------------------------------------------------------------------------------
// Reading cell values

function catalogueWords(key: string): string[] {
  const words: string[] = [];
  for (const code of localeRegistry.codes) {
    const value = lookupMessage(localeRegistry.messages[code], key);
    if (typeof value === 'string') words.push(value);
  }
  return words;
}

function wordTable<T extends string>(entries: [T, string[]][]): Map<string, T> {
  const table = new Map<string, T>();
  for (const [value, words] of entries) {
    for (const word of [value, ...words]) {
      const key = normalizeHeader(word);
      if (key && !table.has(key)) table.set(key, value);
    }
  }
  return table;
}

let statusWords: Map<string, LeadStatus> | null = null;
let visibilityWords: Map<string, LeadVisibility> | null = null;
let profileWords: Map<string, 'b2c' | 'b2b'> | null = null;

function statusTable(): Map<string, LeadStatus> {
  statusWords ??= wordTable(
    LEAD_STATUSES.map((status) => [status, catalogueWords(`leads.status.${status}`)]),
  );
  return statusWords;
}

function visibilityTable(): Map<string, LeadVisibility> {
  visibilityWords ??= wordTable(
    LEAD_VISIBILITIES.map((value) => [value, catalogueWords(`leads.visibility.${value}`)]),
  );
  return visibilityWords;
}

function profileTable(): Map<string, 'b2c' | 'b2b'> {
  profileWords ??= wordTable<'b2c' | 'b2b'>([
    [
      'b2c',
      [
        ...catalogueWords('leads.profile.b2c'),
        ...catalogueWords('leads.form.v2.optionB2c'),
        'consumer',
        'person',
        'private',
        'privat',
        'privatkunde',
        'particulier',
        'particular',
        'privato',
        '个人',
      ],
    ],
    [
      'b2b',
      [
        ...catalogueWords('leads.profile.b2b'),
        ...catalogueWords('leads.form.v2.optionB2b'),
        'business',
        'company',
        'bedrift',
        'firma',
        'unternehmen',
        'entreprise',
        'empresa',
        'azienda',
        '企业',
        '公司',
      ],
    ],
  ]);
  return profileWords;
}

const YES_WORDS = new Set(
  ['yes', 'y', 'true', '1', 'x', 'ja', 'j', 'oui', 'si', 'sí', 'sì', '是', '✓', '✔'].map(
    normalizeHeader,
  ),
);
const NO_WORDS = new Set(
  ['no', 'n', 'false', '0', 'nei', 'nein', 'non', '否', '-'].map(normalizeHeader),
);

const DOTTED_DAY = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/;
const TIMESTAMP = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/;

function validDay(year: number, month: number, day: number): boolean {
  const date = new Date(Date.UTC(year, month - 1, day));
  return (
    date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day
  );
}

/**
 * A day date (YYYY-MM-DD) from YYYY-MM-DD or DD.MM.YYYY; undefined when the text is neither.
 * Slashed dates are refused: 03/04/2025 is a different day in different countries.
 */
export function readDay(text: string): string | undefined {
  const trimmed = text.trim();
  if (DAY_DATE_PATTERN.test(trimmed)) {
    const [y, m, d] = trimmed.split('-').map(Number);
    return validDay(y, m, d) ? trimmed : undefined;
  }
  const dotted = DOTTED_DAY.exec(trimmed);
  if (dotted) {
    const [d, m, y] = [Number(dotted[1]), Number(dotted[2]), Number(dotted[3])];
    if (!validDay(y, m, d)) return undefined;
    return `${y}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
  }
  return undefined;
}

/** A timestamp from a day (12:00 local time, as the editor stores days) or an ISO date-time. */
export function readInstant(text: string): string | undefined {
  const day = readDay(text);
  if (day) return dayToNoonIso(day);
  const trimmed = text.trim();
  if (!TIMESTAMP.test(trimmed)) return undefined;
  const date = new Date(trimmed);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

/** Consent: a date, or a yes-word (consent recorded now); a no-word is no consent. */
export function readConsent(text: string, now: string): string | null | undefined {
  const key = normalizeHeader(text);
  if (key === '' || NO_WORDS.has(key)) return null;
  if (YES_WORDS.has(key)) return now;
  return readInstant(text);
}

const AMOUNT = /^\s*\d+(\.\d*)?([eE][+-]?\d+)?\s*$|^\s*\.\d+([eE][+-]?\d+)?\s*$/;

/** The editor's amount rule: the first comma is a decimal point; a finite number of at least 0. */
export function readAmount(text: string): number | undefined {
  const normalized = text.replace(',', '.');
  if (!AMOUNT.test(normalized)) return undefined;
  const value = Number(normalized.trim());
  return Number.isFinite(value) && value >= 0 ? value : undefined;
}

// ---------------------------------------------------------------------------------------------
// Duplicates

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

// ---------------------------------------------------------------------------------------------
// Planning

type Cells = Partial<Record<ImportField, string>>;

function cellsOf(row: readonly string[], mapping: ColumnMapping): Cells {
  const cells: Cells = {};
  mapping.forEach((field, index) => {
    if (field) cells[field] = (row[index] ?? '').trim();
  });
  return cells;
}

/** "Lee, Ann" or "Ann Lee" (the last word is the last name). */
export function splitFullName(text: string): { firstName: string; lastName: string } {
  const trimmed = text.trim().replace(/\s+/g, ' ');
  const comma = trimmed.indexOf(',');
  if (comma >= 0)
    return { firstName: trimmed.slice(comma + 1).trim(), lastName: trimmed.slice(0, comma).trim() };
  const space = trimmed.lastIndexOf(' ');
  if (space < 0) return { firstName: trimmed, lastName: '' };
  return { firstName: trimmed.slice(0, space), lastName: trimmed.slice(space + 1) };
}

const FORM_FIELD_OF: Record<string, ImportField> = {
  firstName: 'firstName',
  lastName: 'lastName',
  email: 'email',
  phone: 'phone',
  status: 'status',
  visibility: 'visibility',
};

/**
 * Plans rows one at a time, remembering earlier rows of the same file for duplicates.
 * `now` is the instant used for consent given as a yes-word.
 */
export class ImportPlanner {
  private readonly seenEmail = new Map<string, number>();
  private readonly seenPhone = new Map<string, number>();
  private readonly seenLeads = new Set<string>();
  private readonly newCompanies = new Map<string, string>();

  constructor(
    private readonly mapping: ColumnMapping,
    private readonly options: ImportOptions,
    private readonly index: LeadMatchIndex,
    private readonly now: string = new Date().toISOString(),
    private readonly newId: () => string = () => crypto.randomUUID(),
  ) {}

  plan(row: readonly string[], line: number): PlannedRow {
    return { line, outcome: this.outcome(cellsOf(row, this.mapping), line) };
  }

  private outcome(cells: Cells, line: number): RowOutcome {
    if (Object.values(cells).every((value) => value === '')) {
      return { kind: 'skip', reason: 'empty_row' };
    }
    const reasons: RefuseReason[] = [];
    const refuse = (code: RefuseCode, field?: ImportField) => {
      if (!reasons.some((reason) => reason.code === code && reason.field === field))
        reasons.push(field ? { code, field } : { code });
    };

    // Names: separate columns win; a full-name column fills what they leave empty.
    let firstName = cells.firstName ?? '';
    let lastName = cells.lastName ?? '';
    if (cells.fullName && firstName === '' && lastName === '') {
      ({ firstName, lastName } = splitFullName(cells.fullName));
    }

    // The stored lead this row matches, by e-mail address or phone number.
    const email = emailKey(cells.email);
    const phone = phoneKey(cells.phone);
    const matches = this.index.find(email, phone);
    const match = matches.length === 1 ? matches[0] : undefined;

    // Profile: the row's own column, else the matched lead's, else the file's choice.
    let profile: LeadProfile = match?.leadProfile ?? this.options.profile;
    if (cells.leadProfile) {
      const read = profileTable().get(normalizeHeader(cells.leadProfile));
      if (read) profile = read;
      else refuse('invalid_profile', 'leadProfile');
    }

    let status: LeadStatus | undefined;
    if (cells.status) {
      status = statusTable().get(normalizeHeader(cells.status));
      if (!status) refuse('invalid_status', 'status');
    }
    let visibility: LeadVisibility | undefined;
    if (cells.visibility) {
      visibility = visibilityTable().get(normalizeHeader(cells.visibility));
      if (!visibility) refuse('invalid_visibility', 'visibility');
    }

    const form = validateLeadForm(
      {
        firstName,
        lastName,
        email: cells.email ?? '',
        phone: cells.phone ?? '',
        status: status ?? 'open',
        visibility: visibility ?? 'private',
      },
      profile === 'b2b',
    );
    if (!form.ok) {
      for (const issue of form.issues) {
        const field = FORM_FIELD_OF[issue.field] ?? undefined;
        if (issue.kind === 'invalid_email') refuse('invalid_email', 'email');
        else if (issue.kind === 'missing') refuse('missing_name', field);
        else if (issue.field === 'status') refuse('invalid_status', 'status');
        else if (issue.field === 'visibility') refuse('invalid_visibility', 'visibility');
        else refuse('too_long', field);
      }
    }

    const patch: Partial<MergedLead> = {};
    const text = (field: ImportField, max: number): string | undefined => {
      const value = cells[field];
      if (!value) return undefined;
      if (value.length > max) refuse('too_long', field);
      return value;
    };
    const companyName = text('companyName', 512);
    const leadSource = text('leadSource', 200);
    const reason = text('disqualificationReason', 1000);
    if (leadSource !== undefined) patch.leadSource = leadSource;
    if (reason !== undefined) patch.disqualificationReason = reason;

    if (cells.expectedCloseDate) {
      const day = readDay(cells.expectedCloseDate);
      if (day) patch.expectedCloseDate = day;
      else refuse('invalid_date', 'expectedCloseDate');
    }
    if (cells.nextFollowupDueAt) {
      const at = readInstant(cells.nextFollowupDueAt);
      if (at) patch.nextFollowupDueAt = at;
      else refuse('invalid_date', 'nextFollowupDueAt');
    }
    if (cells.gdprConsentAt !== undefined) {
      const consent = readConsent(cells.gdprConsentAt, this.now);
      if (consent === undefined) refuse('invalid_date', 'gdprConsentAt');
      else if (consent !== null) patch.gdprConsentAt = consent;
    }
    let currency = this.options.defaultCurrency.trim().toUpperCase();
    if (cells.expectedValueCurrency) {
      currency = cells.expectedValueCurrency.trim().toUpperCase();
      if (!/^[A-Z]{3}$/.test(currency)) refuse('invalid_currency', 'expectedValueCurrency');
    }
    if (cells.expectedValue) {
      const amount = readAmount(cells.expectedValue);
      if (amount === undefined) refuse('invalid_amount', 'expectedValue');
      else {
        patch.expectedValueAmountMinor = majorToMinor(amount, currency);
        patch.expectedValueCurrency = currency;
      }
    }

    if (!form.ok || reasons.length > 0) return { kind: 'refuse', reasons };
    const clean = form.values;

    // Duplicates: first inside the file, then against the stored leads.
    const earlier =
      (email !== null ? this.seenEmail.get(email) : undefined) ??
      (phone !== null ? this.seenPhone.get(phone) : undefined);
    if (earlier !== undefined)
      return { kind: 'skip', reason: 'duplicate_in_file', firstLine: earlier };
    if (matches.length > 1) return { kind: 'refuse', reasons: [{ code: 'ambiguous_match' }] };
    const matchedBy: 'email' | 'phone' =
      match && email !== null && emailKey(match.email) === email ? 'email' : 'phone';
    if (match && this.seenLeads.has(match.id))
      return { kind: 'skip', reason: 'duplicate_in_file', firstLine: line };

    const remember = () => {
      if (email !== null) this.seenEmail.set(email, line);
      if (phone !== null) this.seenPhone.set(phone, line);
      if (match) this.seenLeads.add(match.id);
    };

    if (match && this.options.duplicates === 'skip') {
      remember();
      return { kind: 'skip', reason: 'duplicate_existing', leadId: match.id, matchedBy };
    }

    // Business leads need a company: its name, or else the person's name (as the editor).
    if (profile === 'b2b') {
      const name = companyName ?? `${clean.firstName} ${clean.lastName}`.trim();
      if (!name && !(match?.companyId && match.leadProfile === 'b2b'))
        return { kind: 'refuse', reasons: [{ code: 'company_required', field: 'companyName' }] };
      if (name && (companyName !== undefined || !match)) {
        patch.companyDisplayName = name;
        patch.companyId = this.companyIdFor(name);
      }
    }
    // A consumer keeps no company (the editor drops it too); the preview says so.

    let record: MergedLead;
    if (match) {
      const leadPatch: Parameters<typeof mergeLeadPatch>[1] = { ...patch, leadProfile: profile };
      if (profile !== 'b2b') {
        delete leadPatch.companyDisplayName;
        delete leadPatch.companyId;
      }
      if (clean.firstName !== '' || profile !== 'b2b') leadPatch.firstName = clean.firstName;
      if (clean.lastName !== '' || profile !== 'b2b') leadPatch.lastName = clean.lastName;
      if (clean.email !== null) leadPatch.email = clean.email;
      if (clean.phone !== null) leadPatch.phone = clean.phone;
      if (status) leadPatch.status = clean.status;
      if (visibility) leadPatch.visibility = clean.visibility;
      if (profile === 'b2c' && match.leadProfile !== 'b2c') {
        // Converting to a consumer clears the business fields, as the editor's conversion.
        Object.assign(leadPatch, consumerClearingPatch());
      }
      record = mergeLeadPatch(match, leadPatch);
    } else {
      record = {
        firstName: profile === 'b2b' && clean.firstName === '' ? ' ' : clean.firstName,
        lastName: profile === 'b2b' && clean.lastName === '' ? ' ' : clean.lastName,
        email: clean.email,
        phone: clean.phone,
        status: clean.status,
        visibility: clean.visibility,
        leadProfile: profile === 'simple' ? this.options.profile : profile,
        companyId: profile === 'b2b' ? (patch.companyId ?? null) : null,
        companyDisplayName: profile === 'b2b' ? (patch.companyDisplayName ?? null) : null,
        primaryContactId: null,
        leadSource: patch.leadSource ?? null,
        disqualificationReason: patch.disqualificationReason ?? null,
        nextFollowupDueAt: patch.nextFollowupDueAt ?? null,
        expectedCloseDate: patch.expectedCloseDate ?? null,
        expectedValueAmountMinor: patch.expectedValueAmountMinor ?? null,
        expectedValueCurrency: patch.expectedValueCurrency ?? null,
        gdprConsentAt: patch.gdprConsentAt ?? null,
      };
    }
    if (record.status === 'lost' && !record.disqualificationReason?.trim())
      return {
        kind: 'refuse',
        reasons: [{ code: 'lost_without_reason', field: 'disqualificationReason' }],
      };
    if (record.status !== 'lost')
      record.disqualificationReason = match ? record.disqualificationReason : null;
    record.status = normalizeLeadStatus(record.leadProfile, record.gdprConsentAt, record.status);

    remember();
    if (match) return { kind: 'update', record, leadId: match.id, matchedBy };
    return { kind: 'create', record };
  }

  private companyIdFor(name: string): string {
    const key = name.trim().toLowerCase();
    const known = this.index.companyId(key) ?? this.newCompanies.get(key);
    if (known) return known;
    const id = this.newId();
    this.newCompanies.set(key, id);
    return id;
  }
}

/** True when the row will be stored "blocked" under the GDPR hold. */
export function isHeld(outcome: RowOutcome): boolean {
  return (
    (outcome.kind === 'create' || outcome.kind === 'update') && outcome.record.status === 'blocked'
  );
}

export function summarize(rows: readonly PlannedRow[]): PlanSummary {
  const summary: PlanSummary = { create: 0, update: 0, skip: 0, refuse: 0, held: 0 };
  for (const row of rows) {
    summary[row.outcome.kind] += 1;
    if (isHeld(row.outcome)) summary.held += 1;
  }
  return summary;
}

/**
 * Plans every row, giving the page a turn every `chunk` rows so that a large file does not
 * freeze it. `onProgress` gets the number of rows planned so far.
 */
export async function planImport(
  rows: readonly (readonly string[])[],
  planner: ImportPlanner,
  onProgress?: (done: number) => void,
  chunk = 2000,
): Promise<PlannedRow[]> {
  const planned: PlannedRow[] = [];
  for (let start = 0; start < rows.length; start += chunk) {
    const end = Math.min(rows.length, start + chunk);
    for (let i = start; i < end; i += 1) planned.push(planner.plan(rows[i], i + 2));
    onProgress?.(end);
    if (end < rows.length) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return planned;
}

export type { LeadProfile };
