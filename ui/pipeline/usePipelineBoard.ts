// The board's state: per column the cards read so far (pages by last update) and where the
// next page starts, the counts and sums of every column, the contact persons of the cards
// shown, and moves that show at once and are put back when the save fails.
import { errorMessage } from '@/core/errors';
import { reactive, shallowRef } from 'vue';
import type { Lead, LeadStatus } from '@/leads/leadModel';
import { moveLead, planMove, type MoveDefaults, type MoveResult } from './pipelineMove';
import {
  readColumnPage,
  readColumnSummaries,
  readLeadsById,
  type ColumnSummary,
  type PageCursor,
  type PipelineFilter,
} from './pipelineQueries';

export interface ColumnState {
  status: LeadStatus;
  cards: Lead[];
  next: PageCursor | null;
  loading: boolean;
  loaded: boolean;
}

const EMPTY_SUMMARY: ColumnSummary = { count: 0, sums: [] };

export function usePipelineBoard(filter: () => PipelineFilter, defaults: () => MoveDefaults) {
  const columns = reactive(new Map<LeadStatus, ColumnState>());
  const summaries = shallowRef<Map<string, ColumnSummary>>(new Map());
  const contacts = shallowRef<Map<string, Lead>>(new Map());
  const loadError = shallowRef<string | null>(null);
  /** Ids of cards whose move is being saved. */
  const pending = reactive(new Set<string>());
  // Each reload of the board supersedes the loads started before it.
  let generation = 0;

  function column(status: LeadStatus): ColumnState {
    let state = columns.get(status);
    if (!state) {
      columns.set(status, {
        status,
        cards: [],
        next: null,
        loading: false,
        loaded: false,
      });
      state = columns.get(status)!;
    }
    return state;
  }

  function summary(status: LeadStatus): ColumnSummary {
    return summaries.value.get(status) ?? EMPTY_SUMMARY;
  }

  async function learnContacts(cards: readonly Lead[]): Promise<void> {
    const wanted = cards
      .filter((lead) => lead.leadProfile === 'b2b')
      .map((lead) => (lead.primaryContactId ?? '').trim())
      .filter((id) => id !== '' && !contacts.value.has(id));
    if (wanted.length === 0) return;
    const found = await readLeadsById(wanted);
    if (found.size === 0) return;
    const merged = new Map(contacts.value);
    for (const [id, lead] of found) merged.set(id, lead);
    contacts.value = merged;
  }

  async function loadSummaries(): Promise<void> {
    const mine = generation;
    try {
      const read = await readColumnSummaries(filter());
      if (mine === generation) summaries.value = read;
    } catch (failure) {
      if (mine === generation) loadError.value = errorMessage(failure);
    }
  }

  /** Reads the next page of a column (the first when `fresh`). */
  async function loadPage(status: LeadStatus, fresh = false): Promise<void> {
    const state = column(status);
    if (!fresh && (state.loading || (state.loaded && state.next === null))) return;
    const mine = generation;
    state.loading = true;
    try {
      const page = await readColumnPage(status, filter(), fresh ? null : state.next);
      if (mine !== generation) return;
      state.cards = fresh ? page.cards : [...state.cards, ...page.cards];
      state.next = page.next;
      state.loaded = true;
      void learnContacts(page.cards).catch(() => undefined);
    } catch (failure) {
      if (mine === generation) loadError.value = errorMessage(failure);
    } finally {
      if (mine === generation) state.loading = false;
    }
  }

  /** Reads the shown columns from their first page, and every count and sum. */
  async function reload(statuses: readonly LeadStatus[]): Promise<void> {
    generation += 1;
    loadError.value = null;
    for (const status of statuses) column(status).loading = false;
    await Promise.all([loadSummaries(), ...statuses.map((status) => loadPage(status, true))]);
  }

  function findCard(id: string): { state: ColumnState; index: number } | null {
    for (const state of columns.values()) {
      const index = state.cards.findIndex((lead) => lead.id === id);
      if (index >= 0) return { state, index };
    }
    return null;
  }

  function shiftCount(status: string, by: number): void {
    const next = new Map(summaries.value);
    const current = next.get(status) ?? { count: 0, sums: [] };
    next.set(status, { ...current, count: Math.max(0, current.count + by) });
    summaries.value = next;
  }

  /**
   * Moves a card. The card shows in its new column at once; when the save fails it goes back
   * where it was. Counts and sums are read again after a save.
   */
  async function move(lead: Lead, target: LeadStatus, reason?: string): Promise<MoveResult> {
    const plan = planMove(lead, target, reason ?? '');
    if (plan.kind !== 'save') {
      return { ok: false, refusal: plan.kind === 'refused' ? plan.reason : 'reason_required' };
    }
    const source = findCard(lead.id);
    const sourceCards = source ? source.state.cards : null;
    const targetState = columns.get(target);
    const targetCards = targetState ? targetState.cards : null;
    const summariesBefore = summaries.value;
    if (source) source.state.cards = source.state.cards.filter((card) => card.id !== lead.id);
    if (targetState) targetState.cards = [{ ...lead, status: target }, ...targetState.cards];
    shiftCount(lead.status, -1);
    shiftCount(target, +1);
    pending.add(lead.id);
    const result = await moveLead(lead, target, reason, defaults());
    pending.delete(lead.id);
    if (!result.ok) {
      if (source && sourceCards) source.state.cards = sourceCards;
      if (targetState && targetCards) targetState.cards = targetCards;
      summaries.value = summariesBefore;
      return result;
    }
    const stored = result.lead;
    if (targetState) targetState.cards = targetState.cards.filter((card) => card.id !== lead.id);
    const landed = columns.get(stored.status);
    if (landed) landed.cards = [stored, ...landed.cards.filter((card) => card.id !== stored.id)];
    await loadSummaries();
    return result;
  }

  return {
    columns,
    column,
    summary,
    summaries,
    contacts,
    loadError,
    pending,
    loadPage,
    reload,
    move,
  };
}

export type PipelineBoard = ReturnType<typeof usePipelineBoard>;
