// What an import will do with each row of the file: create a lead, update a matching one,
// skip a duplicate, or refuse the row with its reasons. The same rules as the lead editor:
// form validation, a company for business leads, a reason for lost leads, and the GDPR hold
// (a consumer lead without recorded consent is stored "blocked").
import {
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
import {
  cellsOf,
  profileTable,
  readAmount,
  readConsent,
  readDay,
  readInstant,
  splitFullName,
  statusTable,
  visibilityTable,
  type Cells,
} from './importCells';
import { LeadMatchIndex, emailKey, phoneKey } from './importMatch';
import { SeenKeys } from './seenKeys';

export { readAmount, readConsent, readDay, readInstant, splitFullName } from './importCells';
export { LeadMatchIndex, StoredLeadMatcher, emailKey, keysOfRows, phoneKey } from './importMatch';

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

/** A row's values after the editor's checks. */
interface ReadRow {
  reasons: RefuseReason[];
  clean: Extract<ReturnType<typeof validateLeadForm>, { ok: true }>['values'] | null;
  profile: LeadProfile;
  status: LeadStatus | undefined;
  visibility: LeadVisibility | undefined;
  patch: Partial<MergedLead>;
  companyName: string | undefined;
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
  // Rows seen by their keys: a hash and a line each, the key itself read from the row again.
  private readonly seenEmail = new SeenKeys((line) => emailKey(this.cellsAt(line).email));
  private readonly seenPhone = new SeenKeys((line) => phoneKey(this.cellsAt(line).phone));
  private readonly seenLeads = new Set<string>();
  /** Company ids given to rows; a row's company is its place here plus one. */
  private readonly companyIds: string[] = [];
  private readonly newCompanies = new Map<string, number>();
  private readonly storedCompanies = new Map<string, number>();
  /** The company of the row being planned (0: none). */
  private companyRef = 0;
  private rowOfLine: ((line: number) => readonly string[]) | null = null;
  /** Without `useRows`, the rows whose keys were remembered, by line. */
  private readonly remembered = new Map<number, readonly string[]>();

  constructor(
    private readonly mapping: ColumnMapping,
    private readonly options: ImportOptions,
    private index: LeadMatchIndex,
    private readonly now: string = new Date().toISOString(),
    private readonly newId: () => string = () => crypto.randomUUID(),
  ) {}

  /** The stored leads the next rows are matched against (those of their batch). */
  useIndex(index: LeadMatchIndex): void {
    this.index = index;
  }

  /**
   * Where the planned rows can be read again by line: the planner then keeps no row of its
   * own. Without it, it keeps the rows whose keys it remembers.
   */
  useRows(rowOfLine: (line: number) => readonly string[]): void {
    this.rowOfLine = rowOfLine;
  }

  plan(row: readonly string[], line: number): PlannedRow {
    return this.planRow(row, line).planned;
  }

  /** The row's plan, and the company a created lead takes (for `recordOf`; 0: none). */
  planRow(row: readonly string[], line: number): { planned: PlannedRow; companyRef: number } {
    this.companyRef = 0;
    const planned = { line, outcome: this.outcome(cellsOf(row, this.mapping), line, row) };
    return { planned, companyRef: this.companyRef };
  }

  /**
   * The record of a row planned as a new lead, built again from its cells as the plan built
   * it: same values, the same `now`, the same company (`companyRef` from `planRow`).
   */
  recordOf(row: readonly string[], companyRef: number): ImportRecord {
    const read = this.readRow(cellsOf(row, this.mapping), undefined);
    const built =
      read.clean !== null && read.reasons.length === 0
        ? this.buildRecord(read, undefined, () => this.companyIds[companyRef - 1])
        : null;
    if (built === null || 'refuse' in built) throw new Error('not a row the plan creates');
    return built.record;
  }

  private cellsAt(line: number): Cells {
    const row = this.rowOfLine ? this.rowOfLine(line) : this.remembered.get(line);
    return row ? cellsOf(row, this.mapping) : {};
  }

  private outcome(cells: Cells, line: number, row: readonly string[]): RowOutcome {
    if (Object.values(cells).every((value) => value === '')) {
      return { kind: 'skip', reason: 'empty_row' };
    }
    // The stored lead this row matches, by e-mail address or phone number.
    const email = emailKey(cells.email);
    const phone = phoneKey(cells.phone);
    const matches = this.index.find(email, phone);
    const match = matches.length === 1 ? matches[0] : undefined;

    const read = this.readRow(cells, match);
    if (read.clean === null || read.reasons.length > 0)
      return { kind: 'refuse', reasons: read.reasons };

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
      if (!this.rowOfLine && (email !== null || phone !== null)) this.remembered.set(line, row);
    };
    if (match && this.options.duplicates === 'skip') {
      remember();
      return { kind: 'skip', reason: 'duplicate_existing', leadId: match.id, matchedBy };
    }

    const built = this.buildRecord(read, match);
    if ('refuse' in built) return { kind: 'refuse', reasons: [built.refuse] };
    remember();
    if (match) return { kind: 'update', record: built.record, leadId: match.id, matchedBy };
    return { kind: 'create', record: built.record };
  }

  /** The row's values checked by the editor's rules; `reasons` lists what is wrong. */
  private readRow(cells: Cells, match: Lead | undefined): ReadRow {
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
    return form.ok
      ? { reasons, clean: form.values, profile, status, visibility, patch, companyName }
      : { reasons, clean: null, profile, status, visibility, patch, companyName };
  }

  /** The lead the row creates, or the matched lead with the row's values merged in. */
  private buildRecord(
    read: ReadRow,
    match: Lead | undefined,
    companyIdFor: (name: string) => string = (name) => this.companyIdFor(name),
  ): { record: MergedLead } | { refuse: RefuseReason } {
    const { profile, status, visibility, patch, companyName } = read;
    const clean = read.clean!;
    // Business leads need a company: its name, or else the person's name (as the editor).
    if (profile === 'b2b') {
      const name = companyName ?? `${clean.firstName} ${clean.lastName}`.trim();
      if (!name && !(match?.companyId && match.leadProfile === 'b2b'))
        return { refuse: { code: 'company_required', field: 'companyName' } };
      if (name && (companyName !== undefined || !match)) {
        patch.companyDisplayName = name;
        patch.companyId = companyIdFor(name);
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
      return { refuse: { code: 'lost_without_reason', field: 'disqualificationReason' } };
    if (record.status !== 'lost')
      record.disqualificationReason = match ? record.disqualificationReason : null;
    record.status = normalizeLeadStatus(record.leadProfile, record.gdprConsentAt, record.status);
    return { record };
  }

  private companyIdFor(name: string): string {
    const key = name.trim().toLowerCase();
    const stored = this.index.companyId(key);
    let ref = stored !== undefined ? this.storedCompanies.get(stored) : this.newCompanies.get(key);
    if (ref === undefined) {
      this.companyIds.push(stored ?? this.newId());
      ref = this.companyIds.length;
      if (stored !== undefined) this.storedCompanies.set(stored, ref);
      else this.newCompanies.set(key, ref);
    }
    this.companyRef = ref;
    return this.companyIds[ref - 1];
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
