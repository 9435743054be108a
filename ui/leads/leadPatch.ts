// How a patch changes a lead, and what a change of profile clears. Pure rules: the
// repository writes their results, the import planner previews them.
import {
  BUSINESS_ONLY_FIELDS,
  CONVERTIBLE_FIELDS,
  WRITABLE_LEAD_COLUMNS,
  type ConvertibleLeadField,
  type LeadPatchRule,
  type MergedLeadRecord,
} from './leadColumns';
import type { Lead, LeadPatch, LeadProfile } from './leadModel';

export type { ConvertibleLeadField };

/** A lead after a patch: every field present, null where it has no value. */
export type MergedLead = MergedLeadRecord;

function given(patch: LeadPatch, key: keyof LeadPatch): boolean {
  return Object.prototype.hasOwnProperty.call(patch, key) && patch[key] !== undefined;
}

function applyRule(rule: LeadPatchRule, stored: unknown, isGiven: boolean, value: unknown) {
  switch (rule) {
    case 'keep':
      return value ?? stored;
    case 'nullable':
    case 'replaced':
      return isGiven ? (value ?? null) : (stored ?? null);
    case 'trimmed':
      if (!isGiven) return stored ?? null;
      if (value === null || value === undefined) return null;
      return String(value).trim() || null;
    case 'currency':
      if (!isGiven) return stored ?? null;
      return value ? String(value).trim().toUpperCase() || null : null;
  }
}

export function mergeLeadPatch(stored: Lead, patch: LeadPatch): MergedLead {
  const merged: Record<string, unknown> = {};
  const storedFields = stored as Record<string, unknown>;
  const patchFields = patch as Record<string, unknown>;
  for (const spec of WRITABLE_LEAD_COLUMNS) {
    const key = spec.field as keyof LeadPatch;
    merged[spec.field] = applyRule(
      spec.patch as LeadPatchRule,
      storedFields[spec.field],
      given(patch, key),
      patchFields[spec.field],
    );
  }
  return merged as MergedLead;
}

/** True when the patch sets the consent date and nothing else. */
export function isConsentOnly(patch: LeadPatch): boolean {
  const keys = Object.keys(patch).filter((key) => given(patch, key as keyof LeadPatch));
  return keys.length === 1 && keys[0] === 'gdprConsentAt';
}

function hasValue(value: unknown): boolean {
  if (value === null || value === undefined) return false;
  return typeof value === 'string' ? value.trim() !== '' : true;
}

/** Which filled fields a conversion to `target` would clear, in display order. */
export function previewProfileConversion(
  lead: Lead,
  target: LeadProfile,
): { fieldsToBeCleared: ConvertibleLeadField[] } {
  if (target !== 'b2c') return { fieldsToBeCleared: [] };
  return { fieldsToBeCleared: CONVERTIBLE_FIELDS.filter((field) => hasValue(lead[field])) };
}

/** The patch that clears every business field (the company name with its id). */
export function consumerClearingPatch(): LeadPatch {
  const patch: LeadPatch = {};
  for (const field of BUSINESS_ONLY_FIELDS) patch[field] = null;
  return patch;
}
