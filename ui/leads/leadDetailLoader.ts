// State of the detail column's history and follow-up sections: loading them for the selected
// lead (only the latest load counts), and adding a follow-up from the add form.
import { ref } from 'vue';
import { errorMessage } from '@/core/errors';
import { t } from '@/core/i18n';
import { dayToNoonIso, type Lead } from './leadModel';
import {
  addLeadFollowup,
  isFollowupChannelAllowed,
  listLeadFollowups,
  listLeadHistory,
  syncNextFollowupDueAt,
  type LeadFollowup,
  type LeadHistoryEntry,
} from './leadActivityRepository';

/** How many history entries and follow-ups the detail column shows. */
export const DETAIL_LIST_LIMIT = 5;

export interface LeadDetailSources {
  /** The selected lead, or null. */
  selectedLead(): Lead | null;
  /** The hide setting as the defaults store holds it. */
  hideDays(): number;
  /** Finds a lead by id, for a business lead's contact person. */
  leadById(id: string): Lead | undefined;
  /** Reads the lead again after the follow-up sync changed its next follow-up. */
  reloadLead(id: string): Promise<unknown>;
}

export function createLeadDetailState(sources: LeadDetailSources) {
  const history = ref<LeadHistoryEntry[]>([]);
  const followups = ref<LeadFollowup[]>([]);
  const detailError = ref<string | null>(null);
  const loading = ref(false);
  const savingFollowup = ref(false);
  // The channel chosen in the add form. Kept here, not in the form, because the form is
  // rebuilt on every detail load; it changes only when the lead does not offer it.
  const followupChannel = ref('other');
  let counter = 0;

  function clearLists(): void {
    history.value = [];
    followups.value = [];
  }

  async function loadLeadDetail(): Promise<void> {
    const lead = sources.selectedLead();
    if (!lead) {
      counter += 1;
      clearLists();
      detailError.value = null;
      loading.value = false;
      return;
    }
    counter += 1;
    const ticket = counter;
    const current = () => ticket === counter;
    loading.value = true;
    detailError.value = null;
    try {
      const hide = sources.hideDays();
      const [entries, planned] = await Promise.all([
        listLeadHistory(lead.id, DETAIL_LIST_LIMIT),
        listLeadFollowups(lead.id, DETAIL_LIST_LIMIT, hide),
      ]);
      if (!current()) return;
      history.value = entries;
      followups.value = planned;
      const changed = await syncNextFollowupDueAt(lead.id, hide);
      if (!current() || !changed) return;
      await sources.reloadLead(lead.id);
    } catch (failure) {
      if (current()) detailError.value = errorMessage(failure);
    } finally {
      if (current()) loading.value = false;
    }
  }

  /**
   * Adds a follow-up for the selected lead on the given day (12:00 local time). Refusals and
   * failures become the detail error. True when a follow-up was stored.
   */
  async function addFollowup(channel: string, day: string): Promise<boolean> {
    const lead = sources.selectedLead();
    if (!lead || day.trim() === '') return false;
    detailError.value = null;
    if (lead.leadProfile !== 'b2b' && (lead.gdprConsentAt ?? '').trim() === '') {
      detailError.value = t('leads.premium.errors.gdpr_required_followup');
      return false;
    }
    const chosen = channel.trim();
    if (!isFollowupChannelAllowed(lead, chosen, sources.leadById)) {
      detailError.value = t('leads.premium.errors.invalid_followup_channel');
      return false;
    }
    const dueAtIso = dayToNoonIso(day);
    savingFollowup.value = true;
    try {
      await addLeadFollowup(lead.id, { channel: chosen || 'other', dueAtIso }, sources.hideDays());
    } catch (failure) {
      detailError.value = errorMessage(failure);
      return false;
    } finally {
      savingFollowup.value = false;
    }
    // The follow-up moved the lead's next follow-up: its row shows the new date.
    await sources.reloadLead(lead.id).catch(() => undefined);
    await loadLeadDetail();
    return true;
  }

  return {
    history,
    followups,
    detailError,
    loading,
    savingFollowup,
    followupChannel,
    loadLeadDetail,
    addFollowup,
    clearLists,
  };
}

export type LeadDetailState = ReturnType<typeof createLeadDetailState>;
