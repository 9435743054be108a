// The leads workspace's store: the filtered list, every lead by id, the filter and the
// selection, and the create/save/remove actions with their error codes.
import { defineStore, getActivePinia } from 'pinia';
import { computed, ref, shallowRef, watch } from 'vue';
import type { Lead, LeadInput, LeadPatch } from './leadModel';
import {
  deleteLocalLead,
  insertLocalLead,
  listLocalLeads,
  updateLocalLead,
  type LeadListFilter,
} from './leadRepository';

/** Wait after the last change of the search text before the list is read again. */
export const SEARCH_DEBOUNCE_MS = 320;

export type LeadSaveError = 'no_local_db' | 'save_failed' | 'not_found';

/** The filter of a fresh workspace, and the one `allLeadsFlat` is read with. */
export function defaultLeadFilter(): LeadListFilter {
  return { status: 'all', visibility: 'all', search: '', quickFilter: 'all' };
}

function messageOf(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === 'string' ? reason : String(reason);
}

function saveErrorOf(reason: unknown): LeadSaveError {
  const message = messageOf(reason);
  if (message === 'NO_LOCAL_DB') return 'no_local_db';
  if (message === 'LEAD_NOT_FOUND') return 'not_found';
  return 'save_failed';
}

export const useLocalLeadsStore = defineStore('localLeads', () => {
  // Lists are replaced as a whole and never changed in place: shallow references keep a
  // hundred thousand leads out of deep reactivity.
  const leads = shallowRef<Lead[]>([]);
  const allLeadsById = shallowRef<ReadonlyMap<string, Lead>>(new Map());
  const allLeadsFlat = computed<Lead[]>(() => Array.from(allLeadsById.value.values()));
  const loading = ref(false);
  const loadError = ref<string | null>(null);
  const filter = ref<LeadListFilter>(defaultLeadFilter());
  const selectedId = ref<string | null>(null);
  const saveError = ref<LeadSaveError | null>(null);

  const selectedLead = computed<Lead | null>(() => {
    const id = selectedId.value;
    if (id === null) return null;
    return leads.value.find((lead) => lead.id === id) ?? null;
  });

  function leadById(id: string): Lead | undefined {
    const key = typeof id === 'string' ? id.trim() : '';
    if (key === '') return undefined;
    return allLeadsById.value.get(key);
  }

  // Refreshes may overlap (a filter change while one runs); the one started last decides
  // what the list shows, whatever order they finish in.
  let latestRefresh = 0;

  async function refresh(): Promise<void> {
    const mine = ++latestRefresh;
    loading.value = true;
    loadError.value = null;
    const asked = { ...filter.value };
    try {
      const [filtered, all] = await Promise.all([
        listLocalLeads(asked),
        listLocalLeads(defaultLeadFilter()),
      ]);
      if (mine !== latestRefresh) return;
      const byId = new Map<string, Lead>();
      for (const lead of all) byId.set(lead.id, lead);
      leads.value = filtered;
      allLeadsById.value = byId;
      const selected = selectedId.value;
      if (selected !== null && !filtered.some((lead) => lead.id === selected)) {
        selectedId.value = null;
      }
    } catch (reason) {
      if (mine !== latestRefresh) return;
      loadError.value = messageOf(reason);
      leads.value = [];
      allLeadsById.value = new Map();
    } finally {
      if (mine === latestRefresh) loading.value = false;
    }
  }

  function selectLead(id: string | null): void {
    selectedId.value = id;
  }

  function clearSaveError(): void {
    saveError.value = null;
  }

  async function createLead(input: LeadInput): Promise<Lead | null> {
    saveError.value = null;
    try {
      const lead = await insertLocalLead(input);
      await refresh();
      // A new lead that the current filter does not list is not selected.
      selectedId.value = leads.value.some((listed) => listed.id === lead.id) ? lead.id : null;
      return lead;
    } catch (reason) {
      saveError.value = saveErrorOf(reason) === 'no_local_db' ? 'no_local_db' : 'save_failed';
      return null;
    }
  }

  async function saveLead(id: string, patch: LeadPatch): Promise<boolean> {
    saveError.value = null;
    try {
      await updateLocalLead(id, patch);
      await refresh();
      return true;
    } catch (reason) {
      saveError.value = saveErrorOf(reason);
      return false;
    }
  }

  async function removeLead(id: string): Promise<boolean> {
    saveError.value = null;
    try {
      await deleteLocalLead(id);
      if (selectedId.value === id) selectedId.value = null;
      await refresh();
      return true;
    } catch (reason) {
      saveError.value = saveErrorOf(reason);
      return false;
    }
  }

  // The search waits for a pause in typing; the other filter fields apply at once. Both
  // react to a replaced filter object as well as to a changed field. They go through the
  // store's own action, so action subscribers see these refreshes too.
  const pinia = getActivePinia();
  const refreshAction = (): void => {
    if (pinia) void useLocalLeadsStore(pinia).refresh();
    else void refresh();
  };
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  watch(
    () => filter.value.search,
    () => {
      if (searchTimer !== undefined) clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        searchTimer = undefined;
        refreshAction();
      }, SEARCH_DEBOUNCE_MS);
    },
  );
  watch(
    () =>
      [
        filter.value.status,
        filter.value.visibility,
        filter.value.quickFilter,
        filter.value.followupListHideDueOlderThanDays,
      ] as const,
    (next, previous) => {
      if (next.some((value, index) => value !== previous[index])) refreshAction();
    },
  );

  return {
    leads,
    allLeadsFlat,
    leadById,
    loading,
    loadError,
    filter,
    selectedId,
    selectedLead,
    saveError,
    refresh,
    selectLead,
    clearSaveError,
    createLead,
    saveLead,
    removeLead,
  };
});
