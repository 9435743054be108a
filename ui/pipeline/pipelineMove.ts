// Moving a lead to another status column: the editor's rules for a status change (GDPR hold,
// a reason for "lost", the proposed next follow-up, the qualified value) written through the
// repository's update, which normalises the status and records the history entry.
import { errorMessage } from '@/core/errors';
import {
  localDayOf,
  majorToMinor,
  normalizeLeadStatus,
  parseFollowupDate,
  type Lead,
  type LeadPatch,
  type LeadStatus,
} from '@/leads/leadModel';
import { updateLocalLead } from '@/leads/leadRepository';
import { DEFAULT_CURRENCY } from '@/leads/detail/leadForm';

export type MoveRefusal =
  /** Nothing to do: the lead already has that status. */
  | 'same_status'
  /** "Blocked" is set by the GDPR hold only, never chosen. */
  | 'blocked_target'
  /** The GDPR hold keeps the lead "blocked": consent must be recorded first. */
  | 'gdpr_hold'
  /** "Lost" needs a disqualification reason. */
  | 'reason_required';

export type MovePlan =
  { kind: 'refused'; reason: MoveRefusal } | { kind: 'ask_reason' } | { kind: 'save' };

/** The settings a status change draws on (the lead defaults). */
export interface MoveDefaults {
  suggestNextFollowup(status: LeadStatus): string | null;
  qualifiedExpectedValueMajor: number;
}

const blank = (value: string | null | undefined) => (value ?? '').trim() === '';

/** Whether the GDPR hold keeps this lead "blocked" whatever status it is given. */
export function heldByGdpr(lead: Pick<Lead, 'leadProfile' | 'gdprConsentAt'>): boolean {
  return normalizeLeadStatus(lead.leadProfile, lead.gdprConsentAt ?? null, 'open') === 'blocked';
}

/** What dropping `lead` on the column of `target` leads to, before anything is written. */
export function planMove(lead: Lead, target: LeadStatus, reason?: string): MovePlan {
  if (target === lead.status) return { kind: 'refused', reason: 'same_status' };
  if (target === 'blocked') return { kind: 'refused', reason: 'blocked_target' };
  // A held lead that is stored "blocked" would be stored "blocked" again: nothing to write.
  if (heldByGdpr(lead) && lead.status === 'blocked') {
    return { kind: 'refused', reason: 'gdpr_hold' };
  }
  if (target === 'lost' && blank(reason)) {
    return reason === undefined
      ? { kind: 'ask_reason' }
      : { kind: 'refused', reason: 'reason_required' };
  }
  return { kind: 'save' };
}

/**
 * The patch of a move, as the editor would save the status choice: the reason only for "lost"
 * (cleared otherwise), the proposed next follow-up as 12:00 local time of its day, and for
 * "qualified" the expected value of the lead defaults with the default currency when the lead
 * has none. An expected value the lead already carries is kept: a move has no form in which
 * the user could see it being replaced.
 */
export function movePatch(
  lead: Lead,
  target: LeadStatus,
  reason: string | undefined,
  defaults: MoveDefaults,
): LeadPatch {
  const patch: LeadPatch = {
    status: target,
    disqualificationReason: target === 'lost' && !blank(reason) ? (reason ?? '').trim() : null,
  };
  const suggestion = defaults.suggestNextFollowup(target);
  if (suggestion !== null) {
    const day = localDayOf(suggestion);
    if (day !== '') patch.nextFollowupDueAt = parseFollowupDate(day);
  }
  if (target === 'qualified') {
    const hasAmount =
      lead.expectedValueAmountMinor !== undefined && lead.expectedValueAmountMinor !== null;
    const currency = blank(lead.expectedValueCurrency)
      ? DEFAULT_CURRENCY
      : (lead.expectedValueCurrency ?? DEFAULT_CURRENCY);
    if (!hasAmount) {
      const major = Number(defaults.qualifiedExpectedValueMajor);
      if (Number.isFinite(major) && major >= 0) {
        patch.expectedValueAmountMinor = majorToMinor(major, currency);
        patch.expectedValueCurrency = currency;
      }
    } else if (blank(lead.expectedValueCurrency)) {
      patch.expectedValueCurrency = currency;
    }
  }
  return patch;
}

export type MoveResult =
  | { ok: true; lead: Lead; held: boolean }
  | { ok: false; refusal: MoveRefusal }
  | { ok: false; error: string };

/**
 * Moves a lead to `target`. Refusals write nothing; a save that the GDPR hold turned into
 * "blocked" reports `held`. Failures of the save come back as their error text.
 */
export async function moveLead(
  lead: Lead,
  target: LeadStatus,
  reason: string | undefined,
  defaults: MoveDefaults,
): Promise<MoveResult> {
  const plan = planMove(lead, target, reason ?? '');
  if (plan.kind === 'refused') return { ok: false, refusal: plan.reason };
  if (plan.kind === 'ask_reason') return { ok: false, refusal: 'reason_required' };
  try {
    const stored = await updateLocalLead(lead.id, movePatch(lead, target, reason, defaults));
    return { ok: true, lead: stored, held: stored.status === 'blocked' };
  } catch (failure) {
    return { ok: false, error: errorMessage(failure) };
  }
}
