// The columns of `leads`: each lead field's database name, its type, how a stored value is
// read, how a patch changes it, and whether the cloud and CSV files carry it. The lead type,
// every statement on `leads` and every field list are built from this one list, so a new
// column is one more entry here.
import type { LeadProfile, LeadStatus, LeadVisibility } from './leadModel';

/** How a stored value becomes the lead's value (and which type the lead field has). */
export type LeadValueKind =
  | 'text' // always present; a missing value reads as ''
  | 'nullableText' // present, null when empty
  | 'status'
  | 'visibility'
  | 'profile' // 'simple' when unknown
  | 'optionalText' // absent when blank
  | 'optionalInteger'; // absent when not a finite number

/**
 * How `mergeLeadPatch` applies a patch value:
 * - keep: a value replaces the stored one, null or absent keeps it;
 * - nullable: a given value replaces it, null clears it;
 * - trimmed: like nullable, the text trimmed and blank text cleared;
 * - replaced: like nullable, the value as given;
 * - currency: like trimmed, in upper case.
 */
export type LeadPatchRule = 'keep' | 'nullable' | 'trimmed' | 'replaced' | 'currency';

export interface LeadColumnSpec {
  /** The lead's field name. */
  readonly field: string;
  /** The column's name in `leads`. */
  readonly column: string;
  readonly type: 'text' | 'integer';
  readonly value: LeadValueKind;
  /** How a patch changes it; columns without a rule are written by the repository alone. */
  readonly patch?: LeadPatchRule;
  /** Optional in a create input even though the lead always has a value. */
  readonly defaulted?: true;
  /** Carried by the cloud's lead records. */
  readonly cloud?: true;
  /** Cleared when a business lead becomes a consumer. */
  readonly businessOnly?: true;
  /** Its column name and position in CSV files, when files carry it. */
  readonly transfer?: { readonly name: string; readonly position: number };
}

// In the table's column order (which is also the order the editor names cleared fields in).
export const LEAD_COLUMNS = [
  {
    field: 'id',
    column: 'id',
    type: 'text',
    value: 'text',
    cloud: true,
    transfer: { name: 'id', position: 0 },
  },
  {
    field: 'firstName',
    column: 'first_name',
    type: 'text',
    value: 'text',
    patch: 'keep',
    cloud: true,
    transfer: { name: 'firstName', position: 1 },
  },
  {
    field: 'lastName',
    column: 'last_name',
    type: 'text',
    value: 'text',
    patch: 'keep',
    cloud: true,
    transfer: { name: 'lastName', position: 2 },
  },
  {
    field: 'email',
    column: 'email',
    type: 'text',
    value: 'nullableText',
    patch: 'nullable',
    cloud: true,
    transfer: { name: 'email', position: 3 },
  },
  {
    field: 'phone',
    column: 'phone',
    type: 'text',
    value: 'nullableText',
    patch: 'nullable',
    cloud: true,
    transfer: { name: 'phone', position: 4 },
  },
  {
    field: 'status',
    column: 'status',
    type: 'text',
    value: 'status',
    patch: 'keep',
    cloud: true,
    transfer: { name: 'status', position: 5 },
  },
  {
    field: 'visibility',
    column: 'visibility',
    type: 'text',
    value: 'visibility',
    patch: 'keep',
    cloud: true,
    transfer: { name: 'visibility', position: 6 },
  },
  {
    field: 'leadProfile',
    column: 'lead_profile',
    type: 'text',
    value: 'profile',
    patch: 'keep',
    defaulted: true,
    cloud: true,
    transfer: { name: 'leadProfile', position: 7 },
  },
  {
    field: 'companyId',
    column: 'company_id',
    type: 'text',
    value: 'optionalText',
    patch: 'trimmed',
    cloud: true,
    businessOnly: true,
  },
  {
    field: 'companyDisplayName',
    column: 'company_display_name',
    type: 'text',
    value: 'optionalText',
    patch: 'trimmed',
    businessOnly: true,
    transfer: { name: 'companyName', position: 8 },
  },
  {
    field: 'primaryContactId',
    column: 'primary_contact_id',
    type: 'text',
    value: 'optionalText',
    patch: 'trimmed',
    cloud: true,
    businessOnly: true,
  },
  {
    field: 'leadSource',
    column: 'lead_source',
    type: 'text',
    value: 'optionalText',
    patch: 'trimmed',
    cloud: true,
    transfer: { name: 'leadSource', position: 9 },
  },
  {
    field: 'disqualificationReason',
    column: 'disqualification_reason',
    type: 'text',
    value: 'optionalText',
    patch: 'trimmed',
    cloud: true,
    transfer: { name: 'disqualificationReason', position: 10 },
  },
  {
    field: 'nextFollowupDueAt',
    column: 'next_followup_due_at',
    type: 'text',
    value: 'optionalText',
    patch: 'replaced',
    cloud: true,
    transfer: { name: 'nextFollowupDueAt', position: 14 },
  },
  {
    field: 'expectedCloseDate',
    column: 'expected_close_date',
    type: 'text',
    value: 'optionalText',
    patch: 'replaced',
    cloud: true,
    businessOnly: true,
    transfer: { name: 'expectedCloseDate', position: 13 },
  },
  {
    field: 'expectedValueAmountMinor',
    column: 'expected_value_amount_minor',
    type: 'integer',
    value: 'optionalInteger',
    patch: 'replaced',
    cloud: true,
    businessOnly: true,
    transfer: { name: 'expectedValue', position: 11 },
  },
  {
    field: 'expectedValueCurrency',
    column: 'expected_value_currency',
    type: 'text',
    value: 'optionalText',
    patch: 'currency',
    cloud: true,
    businessOnly: true,
    transfer: { name: 'expectedValueCurrency', position: 12 },
  },
  {
    field: 'gdprConsentAt',
    column: 'gdpr_consent_at',
    type: 'text',
    value: 'optionalText',
    patch: 'replaced',
    transfer: { name: 'gdprConsentAt', position: 15 },
  },
  {
    field: 'createdAt',
    column: 'created_at',
    type: 'text',
    value: 'text',
    cloud: true,
    transfer: { name: 'createdAt', position: 16 },
  },
  {
    field: 'updatedAt',
    column: 'updated_at',
    type: 'text',
    value: 'text',
    cloud: true,
    transfer: { name: 'updatedAt', position: 17 },
  },
] as const satisfies readonly LeadColumnSpec[];

type Column = (typeof LEAD_COLUMNS)[number];
type Simplify<T> = { [K in keyof T]: T[K] } & {};

interface ValueTypes {
  text: string;
  nullableText: string | null;
  status: LeadStatus;
  visibility: LeadVisibility;
  profile: LeadProfile;
  optionalText: string;
  optionalInteger: number;
}
type OptionalKind = 'optionalText' | 'optionalInteger';
type ValueOf<C extends Column> = ValueTypes[C['value']];

type PresentColumn = Exclude<Column, { value: OptionalKind }>;
type OptionalColumn = Extract<Column, { value: OptionalKind }>;
type WritableColumn = Extract<Column, { patch: LeadPatchRule }>;

/** A stored lead: fields with an optional kind are absent when they have no value. */
export type LeadRecord = Simplify<
  { [C in PresentColumn as C['field']]: ValueOf<C> } & {
    [C in OptionalColumn as C['field']]?: ValueOf<C>;
  }
>;

export type LeadField = Column['field'];
/** The fields a create or a patch writes (every field but id and the two timestamps). */
export type WritableLeadField = WritableColumn['field'];
export type OptionalLeadField = OptionalColumn['field'];

/** Create input: the writable fields; optional and defaulted ones may be left out or null. */
export type LeadInputRecord = Simplify<
  {
    [
      C in Exclude<WritableColumn, { value: OptionalKind } | { defaulted: true }> as C['field']
    ]: ValueOf<C>;
  } & {
    [
      C in Extract<WritableColumn, { value: OptionalKind } | { defaulted: true }> as C['field']
    ]?: ValueOf<C> | null;
  }
>;

/** A lead after a patch: every writable field present, null where it has no value. */
export type MergedLeadRecord = Simplify<{
  [C in WritableColumn as C['field']]: C['value'] extends OptionalKind
    ? ValueOf<C> | null
    : ValueOf<C>;
}>;

/** The fields the cloud's lead records carry, and the fields files carry (by CSV name). */
export type CloudLeadField = Extract<Column, { cloud: true }>['field'];
export type TransferColumn = Extract<Column, { transfer: object }>['transfer']['name'];
/** The CSV names of the fields an import writes. */
export type WritableTransferColumn = Extract<
  WritableColumn,
  { transfer: object }
>['transfer']['name'];
export type BusinessOnlyField = Extract<Column, { businessOnly: true }>['field'];

const byField = new Map<string, LeadColumnSpec>(LEAD_COLUMNS.map((spec) => [spec.field, spec]));

/** The database name of a lead field. */
/** The description of a lead field's column. */
export function leadColumnSpec(field: LeadField): LeadColumnSpec {
  return byField.get(field) as LeadColumnSpec;
}

export function leadColumn(field: LeadField): string {
  return leadColumnSpec(field).column;
}

export const WRITABLE_LEAD_COLUMNS: readonly LeadColumnSpec[] = LEAD_COLUMNS.filter(
  (spec: LeadColumnSpec) => spec.patch !== undefined,
);
export const WRITABLE_LEAD_FIELDS = WRITABLE_LEAD_COLUMNS.map(
  (spec) => spec.field,
) as readonly WritableLeadField[];

/** Fields cleared when a business lead becomes a consumer, in list order. */
export const BUSINESS_ONLY_FIELDS = LEAD_COLUMNS.filter(
  (spec: LeadColumnSpec) => spec.businessOnly === true,
).map((spec) => spec.field) as readonly BusinessOnlyField[];

/** The business fields the cloud knows: those a conversion to consumer names and clears. */
export type ConvertibleLeadField = Extract<BusinessOnlyField, CloudLeadField>;

/** The fields the cloud's records carry, in list order. */
export const CLOUD_LEAD_FIELDS = LEAD_COLUMNS.filter((spec: LeadColumnSpec) => spec.cloud).map(
  (spec) => spec.field,
) as readonly CloudLeadField[];

export const CONVERTIBLE_FIELDS = BUSINESS_ONLY_FIELDS.filter((field) =>
  (CLOUD_LEAD_FIELDS as readonly string[]).includes(field),
) as readonly ConvertibleLeadField[];

/** Lead fields by their CSV column name, in file order. */
export const TRANSFER_COLUMNS = (LEAD_COLUMNS as readonly LeadColumnSpec[])
  .filter((spec) => spec.transfer !== undefined)
  .sort((a, b) => (a.transfer?.position ?? 0) - (b.transfer?.position ?? 0))
  .map((spec) => ({
    name: spec.transfer?.name as TransferColumn,
    field: spec.field as LeadField,
  }));

/** Every column of `leads`, comma separated (optionally with a table alias). */
export function leadColumnList(alias = ''): string {
  const prefix = alias === '' ? '' : `${alias}.`;
  return LEAD_COLUMNS.map((spec) => prefix + spec.column).join(', ');
}

export const LEAD_SELECT = `SELECT ${leadColumnList()} FROM leads`;

/** The writable columns' values of a record, in list order (undefined becomes null). */
export function writableValues(record: Partial<Record<WritableLeadField, unknown>>): unknown[] {
  return WRITABLE_LEAD_FIELDS.map((field) => record[field] ?? null);
}

/** `INSERT INTO leads` of id, the writable columns and both timestamps ($1 … $n in that order). */
export const INSERT_LEAD_SQL = (() => {
  const columns = ['id', ...WRITABLE_LEAD_COLUMNS.map((spec) => spec.column)];
  columns.push('created_at', 'updated_at');
  const params = columns.map((_, index) => `$${index + 1}`);
  return `INSERT INTO leads (${columns.join(', ')}) VALUES (${params.join(', ')})`;
})();

/** `UPDATE leads` of the writable columns ($1 … in list order), then updated_at, then id. */
export const UPDATE_LEAD_SQL = (() => {
  const sets = WRITABLE_LEAD_COLUMNS.map((spec, index) => `${spec.column} = $${index + 1}`);
  const n = WRITABLE_LEAD_COLUMNS.length;
  return `UPDATE leads SET ${sets.join(', ')}, updated_at = $${n + 1} WHERE id = $${n + 2}`;
})();

// ---------------------------------------------------------------------------------------------
// Reading rows

function asText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

function nullWhenEmpty(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = asText(value);
  return text === '' ? null : text;
}

function absentWhenBlank(value: unknown): string | undefined {
  if (value === null || value === undefined) return undefined;
  const text = asText(value);
  return text.trim() === '' ? undefined : text;
}

function readMinorAmount(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

function readProfile(value: unknown): LeadProfile {
  return value === 'b2c' || value === 'b2b' || value === 'simple' ? value : 'simple';
}

const readers: Record<LeadValueKind, (value: unknown) => unknown> = {
  text: asText,
  nullableText: nullWhenEmpty,
  status: asText,
  visibility: asText,
  profile: readProfile,
  optionalText: absentWhenBlank,
  optionalInteger: readMinorAmount,
};

/** Turns a row of `leads` into a lead. Unexpected values never throw. */
export function readLeadRow(row: Record<string, unknown>): LeadRecord {
  const lead: Record<string, unknown> = {};
  for (const spec of LEAD_COLUMNS as readonly LeadColumnSpec[]) {
    const value = readers[spec.value](row[spec.column]);
    if (value !== undefined) lead[spec.field] = value;
  }
  return lead as LeadRecord;
}
