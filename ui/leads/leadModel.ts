// The lead record, its reading rules, the GDPR hold, form validation, money and time helpers.
import { z } from 'zod';
import { readLeadRow, type LeadInputRecord, type LeadRecord } from './leadColumns';

export const LEAD_STATUSES = ['open', 'qualified', 'won', 'lost', 'archived', 'blocked'] as const;
export type LeadStatus = (typeof LEAD_STATUSES)[number];

export const LEAD_VISIBILITIES = ['private', 'team'] as const;
export type LeadVisibility = (typeof LEAD_VISIBILITIES)[number];

export const LEAD_PROFILES = ['simple', 'b2c', 'b2b'] as const;
export type LeadProfile = (typeof LEAD_PROFILES)[number];

/** A stored lead; its fields are the columns of `leads` (see leadColumns.ts). */
export type Lead = LeadRecord;

/** Create input: every field but id and the two timestamps; optional ones may be null. */
export type LeadInput = LeadInputRecord;

/** Update patch: a field left out is kept; a field given as null is cleared where allowed. */
export type LeadPatch = {
  [K in keyof LeadInput]?: LeadInput[K] | null;
};

export type LeadRow = Record<string, unknown>;

/** Turns a row of `leads` into a `Lead`. Unexpected values never throw. */
export function mapLeadRow(row: LeadRow): Lead {
  return readLeadRow(row);
}

/**
 * The GDPR hold: a consumer or legacy lead without recorded consent is "blocked"; a business
 * lead, or one with consent, is never "blocked" ("blocked" becomes "open").
 */
export function normalizeLeadStatus(
  profile: string | null | undefined,
  consentAt: string | null | undefined,
  status: LeadStatus,
): LeadStatus {
  if (profile !== 'b2b') {
    const consent = typeof consentAt === 'string' ? consentAt.trim() : '';
    if (consent === '') return 'blocked';
  }
  return status === 'blocked' ? 'open' : status;
}

// ---------------------------------------------------------------------------------------------
// Form validation

export interface LeadFormValues {
  firstName: string;
  lastName: string;
  email: string;
  phone: string;
  status: LeadStatus;
  visibility: LeadVisibility;
}

export const emptyLeadForm: Readonly<LeadFormValues> = Object.freeze({
  firstName: '',
  lastName: '',
  email: '',
  phone: '',
  status: 'open',
  visibility: 'private',
});

export interface CleanLeadForm {
  firstName: string;
  lastName: string;
  email: string | null;
  phone: string | null;
  status: LeadStatus;
  visibility: LeadVisibility;
}

export type LeadFormIssueKind = 'missing' | 'invalid_email' | 'other';

export interface LeadFormIssue {
  field: keyof LeadFormValues;
  kind: LeadFormIssueKind;
  message: string;
}

export type LeadFormValidation =
  { ok: true; values: CleanLeadForm } | { ok: false; issues: LeadFormIssue[] };

export const LEAD_EMAIL_PATTERN =
  /^(?!\.)(?!.*\.\.)([A-Za-z0-9_'+\-.]*)[A-Za-z0-9_+-]@([A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

const INVALID_EMAIL = 'invalid_email';
const REQUIRED = 'required';
const TOO_LONG = 'too_long';

// zod's own length checks count code points; the form's limits are in UTF-16 code units.
function trimmedText(min: number, max: number) {
  let schema = z.string().trim();
  if (min > 0) schema = schema.refine((value) => value.length >= min, { message: REQUIRED });
  return schema.refine((value) => value.length <= max, { message: TOO_LONG });
}

function leadFormSchema(relaxPersonName: boolean) {
  const name = trimmedText(relaxPersonName ? 0 : 1, 200);
  return z.object({
    firstName: name,
    lastName: name,
    email: trimmedText(0, 320)
      .refine((value) => value === '' || LEAD_EMAIL_PATTERN.test(value), {
        message: INVALID_EMAIL,
      })
      .transform((value) => (value === '' ? null : value)),
    phone: trimmedText(0, 50).transform((value) => (value === '' ? null : value)),
    // A text first: anything else is a wrong type ("missing"), a text outside the list "other".
    status: z.string().pipe(z.enum(LEAD_STATUSES)),
    visibility: z.string().pipe(z.enum(LEAD_VISIBILITIES)),
  });
}

const strictSchema = leadFormSchema(false);
const relaxedSchema = leadFormSchema(true);

function issueKind(issue: z.core.$ZodIssue): LeadFormIssueKind {
  if (issue.code === 'invalid_type') return 'missing';
  if (issue.code === 'custom' && issue.message === REQUIRED) return 'missing';
  if (issue.code === 'custom' && issue.message === INVALID_EMAIL) return 'invalid_email';
  return 'other';
}

/** Validates the lead form; lengths count UTF-16 code units of the trimmed texts. */
export function validateLeadForm(
  values: LeadFormValues,
  relaxPersonName = false,
): LeadFormValidation {
  const schema = relaxPersonName ? relaxedSchema : strictSchema;
  const result = schema.safeParse(values ?? {});
  if (result.success) return { ok: true, values: result.data };
  return {
    ok: false,
    issues: result.error.issues.map((issue) => ({
      field: String(issue.path[0] ?? '') as keyof LeadFormValues,
      kind: issueKind(issue),
      message: issue.message,
    })),
  };
}

// ---------------------------------------------------------------------------------------------
// Money: integer minor units with an ISO 4217 code.

export const ZERO_DIGIT_CURRENCIES = new Set([
  'BIF',
  'CLP',
  'DJF',
  'GNF',
  'ISK',
  'JPY',
  'KMF',
  'KRW',
  'MGA',
  'PYG',
  'RWF',
  'UGX',
  'UYW',
  'VND',
  'VUV',
  'XAF',
  'XOF',
  'XPF',
]);
export const THREE_DIGIT_CURRENCIES = new Set(['BHD', 'IQD', 'JOD', 'KWD', 'LYD', 'OMR', 'TND']);

export function currencyMinorDigits(code: string): number {
  const upper = String(code ?? '').toUpperCase();
  if (ZERO_DIGIT_CURRENCIES.has(upper)) return 0;
  if (THREE_DIGIT_CURRENCIES.has(upper)) return 3;
  return 2;
}

/** Major to minor units, rounded half up after the double-precision product (0.285 EUR → 28). */
export function majorToMinor(amount: number, code: string): number {
  // Adding 0 turns a rounded -0 into 0.
  return Math.round(amount * 10 ** currencyMinorDigits(code)) + 0;
}

export function minorToMajor(amount: number, code: string): number {
  return amount / 10 ** currencyMinorDigits(code);
}

// ---------------------------------------------------------------------------------------------
// Time: 24-character UTC timestamps, YYYY-MM-DD day dates, local-time conversions.

export const DAY_DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/;
const DAY_MS = 86_400_000;

export const defaultFollowupListHideDays = 7;

export function nowIso(): string {
  return new Date().toISOString();
}

function parseInstant(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, '0');
}

/** The local calendar date of a date-time as YYYY-MM-DD. */
export function formatLocalDay(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

/** Local calendar date of a timestamp; empty text when it cannot be parsed. */
export function localDayOf(timestamp: string): string {
  const date = typeof timestamp === 'string' ? parseInstant(timestamp) : null;
  return date ? formatLocalDay(date) : '';
}

function localNoonOfDay(day: string): Date {
  const [year, month, dayOfMonth] = day.split('-').map(Number);
  const date = new Date(2000, 0, 1, 12, 0, 0, 0);
  // setFullYear keeps years below 100 as written (the constructor would add 1900).
  date.setFullYear(year, month - 1, dayOfMonth);
  return date;
}

/** 12:00 local time of a day date; other texts as parsed; the current instant when unreadable. */
export function dayToNoonIso(text: string): string {
  const trimmed = String(text ?? '').trim();
  if (DAY_DATE_PATTERN.test(trimmed)) return localNoonOfDay(trimmed).toISOString();
  return (parseInstant(trimmed) ?? new Date()).toISOString();
}

/** The value of a follow-up date field: null when empty or unreadable. */
export function parseFollowupDate(text: string): string | null {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  if (DAY_DATE_PATTERN.test(trimmed)) return dayToNoonIso(trimmed);
  return parseInstant(trimmed)?.toISOString() ?? null;
}

/**
 * The instant before which follow-ups count as too old to list: now minus the given number
 * of days (whole days, 1 to 3650). Null when the number is not finite or not above 0.
 */
export function followupCutoffIso(days: number, now: Date = new Date()): string | null {
  if (typeof days !== 'number' || !Number.isFinite(days) || days <= 0) return null;
  const whole = Math.min(3650, Math.max(1, Math.floor(days)));
  return new Date(now.getTime() - whole * DAY_MS).toISOString();
}

/** 23:59:59.999 local time of the local day of `now`, as a timestamp. */
export function endOfLocalDayIso(now: Date = new Date()): string {
  const end = new Date(now.getTime());
  end.setHours(23, 59, 59, 999);
  return end.toISOString();
}
