// The lead editor's form: its state, how it starts from a stored lead, its reactions, and the
// record a save writes. Pure functions; the detail column holds the state and runs the saves.
import {
  localDayOf,
  majorToMinor,
  minorToMajor,
  parseFollowupDate,
  type CleanLeadForm,
  type Lead,
  type LeadFormIssue,
  type LeadFormValues,
  type LeadInput,
  type LeadStatus,
} from '../leadModel';

export type EditorMode = 'browse' | 'create' | 'edit';
export type FormProfile = 'b2c' | 'b2b';

export const DEFAULT_CURRENCY = 'NOK';

/** Every input of the create and edit form. */
export interface LeadEditorForm {
  values: LeadFormValues;
  profile: FormProfile;
  companyId: string;
  companyName: string;
  resolvedCompanyName: string;
  primaryContactId: string;
  leadSource: string;
  disqualificationReason: string;
  nextFollowup: string;
  expectedCloseDate: string;
  amount: string;
  currency: string;
  consent: boolean;
}

export function emptyEditorForm(): LeadEditorForm {
  return {
    values: {
      firstName: '',
      lastName: '',
      email: '',
      phone: '',
      status: 'open',
      visibility: 'private',
    },
    profile: 'b2c',
    companyId: '',
    companyName: '',
    resolvedCompanyName: '',
    primaryContactId: '',
    leadSource: '',
    disqualificationReason: '',
    nextFollowup: '',
    expectedCloseDate: '',
    amount: '',
    currency: DEFAULT_CURRENCY,
    consent: false,
  };
}

const blank = (value: string | null | undefined) => (value ?? '').trim() === '';

/**
 * A number as plain decimal text: the shortest form that reads back as the same number, with
 * a point, no grouping and no exponent (1500.5, 0.0000001, 1000000000000000000000).
 */
export function plainDecimal(value: number): string {
  const shortest = String(value);
  const match = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(shortest);
  if (!match) return shortest;
  const [, sign, head, tail = '', exponentText] = match;
  const digits = head + tail;
  const exponent = Number(exponentText);
  if (exponent < 0) return `${sign}0.${'0'.repeat(-exponent - 1)}${digits}`;
  const point = 1 + exponent;
  if (point >= digits.length) return sign + digits + '0'.repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

const DECIMAL_TEXT = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*$/;

/**
 * The expected value of the amount and currency texts: the amount's first comma counts as the
 * decimal point; an amount that is blank, not a plain decimal number, negative or not finite
 * gives no value. The currency is kept in capital letters (null when blank).
 */
export function expectedValueOf(
  amountText: string,
  currencyText: string,
): { amountMinor: number | null; currency: string | null } {
  const none = { amountMinor: null, currency: null };
  if (blank(amountText)) return none;
  const normalised = amountText.replace(',', '.');
  if (!DECIMAL_TEXT.test(normalised)) return none;
  const amount = Number(normalised.trim());
  if (!Number.isFinite(amount) || amount < 0) return none;
  const currency = (currencyText ?? '').trim().toUpperCase();
  return {
    amountMinor: majorToMinor(amount, currency),
    currency: currency === '' ? null : currency,
  };
}

/** The form for an edit of a stored lead. */
export function formFromLead(lead: Lead, hasContactPerson: boolean): LeadEditorForm {
  const business = lead.leadProfile === 'b2b';
  const hideContactData = business && hasContactPerson;
  const form = emptyEditorForm();
  form.values = {
    firstName: lead.firstName,
    lastName: lead.lastName,
    email: hideContactData ? '' : (lead.email ?? ''),
    phone: hideContactData ? '' : (lead.phone ?? ''),
    status: lead.status,
    visibility: lead.visibility,
  };
  form.profile = business ? 'b2b' : 'b2c';
  form.companyId = lead.companyId ?? '';
  form.companyName = lead.companyDisplayName ?? '';
  form.resolvedCompanyName = lead.companyDisplayName ?? '';
  form.primaryContactId = lead.primaryContactId ?? '';
  form.leadSource = lead.leadSource ?? '';
  form.disqualificationReason = lead.disqualificationReason ?? '';
  form.nextFollowup = lead.nextFollowupDueAt ? localDayOf(lead.nextFollowupDueAt) : '';
  form.expectedCloseDate = lead.expectedCloseDate ?? '';
  const amount = lead.expectedValueAmountMinor;
  const currency = lead.expectedValueCurrency;
  if (amount !== undefined && amount !== null && currency) {
    form.amount = plainDecimal(minorToMajor(amount, currency));
    form.currency = currency;
  }
  form.consent = !blank(lead.gdprConsentAt);
  if (!blank(lead.companyId)) form.resolvedCompanyName = (lead.companyDisplayName ?? '').trim();
  return form;
}

/** What picking a status does to the form: the proposed follow-up and the qualified value. */
export function applyStatusChoice(
  form: LeadEditorForm,
  status: LeadStatus,
  suggestion: string | null,
  qualifiedValueMajor: number,
): void {
  if (suggestion !== null) {
    const day = localDayOf(suggestion);
    if (day !== '') form.nextFollowup = day;
  }
  if (status === 'qualified') {
    form.amount = plainDecimal(qualifiedValueMajor);
    if (blank(form.currency)) form.currency = DEFAULT_CURRENCY;
  }
}

/** What the form profile changing does: a consumer has no company. */
export function applyProfileChoice(form: LeadEditorForm): void {
  if (form.profile === 'b2c') {
    form.companyId = '';
    form.companyName = '';
    form.resolvedCompanyName = '';
  }
}

/** What choosing a contact for a business lead does: its own e-mail and phone are dropped. */
export function applyContactChoice(form: LeadEditorForm): void {
  if (form.profile === 'b2b' && !blank(form.primaryContactId)) {
    form.values.email = '';
    form.values.phone = '';
  }
}

export type FieldErrorKey =
  'leads.form.errors.email' | 'leads.form.errors.required' | 'leads.form.errors.generic';

/** The catalogue key for each field's first issue. */
export function fieldErrorsOf(
  issues: readonly LeadFormIssue[],
): Partial<Record<keyof LeadFormValues, FieldErrorKey>> {
  const errors: Partial<Record<keyof LeadFormValues, FieldErrorKey>> = {};
  for (const issue of issues) {
    if (errors[issue.field] !== undefined) continue;
    errors[issue.field] =
      issue.kind === 'invalid_email'
        ? 'leads.form.errors.email'
        : issue.kind === 'missing'
          ? 'leads.form.errors.required'
          : 'leads.form.errors.generic';
  }
  return errors;
}

/** The name under which a new company is created for a business lead: empty when none. */
export function companyNameForSave(form: LeadEditorForm, clean: CleanLeadForm): string {
  const typed = form.companyName.trim();
  if (typed !== '') return typed;
  return `${clean.firstName} ${clean.lastName}`.trim();
}

/** Whether the consent box belongs to this save (create of a consumer, edit of a consumer or legacy lead). */
export function consentApplies(
  mode: EditorMode,
  form: LeadEditorForm,
  stored: Lead | null,
): boolean {
  if (mode === 'create') return form.profile === 'b2c';
  if (mode === 'edit') return stored !== null && stored.leadProfile !== 'b2b';
  return false;
}

export interface RecordContext {
  mode: 'create' | 'edit';
  /** The lead being edited (edit mode). */
  stored: Lead | null;
  premiumShown: boolean;
  /** The current instant, for the consent time. */
  now: string;
}

const trimmedOrNull = (value: string) => (value.trim() === '' ? null : value.trim());

/** The record a save writes: the create input, or in edit mode the full patch. */
export function buildLeadRecord(
  form: LeadEditorForm,
  clean: CleanLeadForm,
  context: RecordContext,
): LeadInput {
  const business = form.profile === 'b2b';
  const contactChosen = business && !blank(form.primaryContactId);
  let firstName = clean.firstName;
  let lastName = clean.lastName;
  if (business && context.mode === 'edit' && context.stored) {
    firstName = context.stored.firstName;
    lastName = context.stored.lastName;
  } else if (business && context.mode === 'create') {
    firstName = firstName || ' ';
    lastName = lastName || ' ';
  }
  const status = clean.status;
  const value = expectedValueOf(form.amount, form.currency);
  const record: LeadInput = {
    firstName,
    lastName,
    email: contactChosen ? null : clean.email,
    phone: contactChosen ? null : clean.phone,
    status,
    visibility: context.premiumShown ? clean.visibility : 'private',
    leadProfile: business ? 'b2b' : 'b2c',
    companyId: trimmedOrNull(form.companyId),
    primaryContactId: business ? trimmedOrNull(form.primaryContactId) : null,
    leadSource: trimmedOrNull(form.leadSource),
    disqualificationReason:
      status === 'lost' && !blank(form.disqualificationReason)
        ? form.disqualificationReason.trim()
        : null,
    nextFollowupDueAt: parseFollowupDate(form.nextFollowup),
    expectedCloseDate: trimmedOrNull(form.expectedCloseDate),
    expectedValueAmountMinor: value.amountMinor,
    expectedValueCurrency: value.currency,
    companyDisplayName: business
      ? (trimmedOrNull(form.companyName) ??
        trimmedOrNull(form.resolvedCompanyName) ??
        trimmedOrNull(`${clean.firstName} ${clean.lastName}`))
      : null,
  };
  if (consentApplies(context.mode, form, context.stored)) {
    record.gdprConsentAt = form.consent ? context.now : null;
  }
  return record;
}

/** Leads offered as a primary contact: consumer and legacy leads of the list, not the lead itself. */
export function primaryContactCandidates(
  leads: readonly Lead[],
  editingId: string | null,
): Array<{ id: string; label: string }> {
  return leads
    .filter((lead) => lead.leadProfile !== 'b2b' && lead.id !== editingId)
    .map((lead) => {
      const name = `${lead.firstName} ${lead.lastName}`.trim() || lead.id;
      const email = (lead.email ?? '').trim();
      return { id: lead.id, label: email === '' ? name : `${name} · ${email}` };
    });
}
