// The board's filters in the page address, so a board can be bookmarked inside the app.
import type { LocationQuery, LocationQueryRaw } from 'vue-router';
import type { LeadQuickFilter } from '@/leads/leadRepository';

export interface PipelineUrlState {
  search: string;
  visibility: 'all' | 'private' | 'team';
  quickFilter: LeadQuickFilter;
  /** The "Archived" and "Blocked" columns are shown. */
  more: boolean;
}

const QUICK_FILTERS: readonly LeadQuickFilter[] = [
  'all',
  'b2c',
  'b2b',
  'email',
  'phone',
  'followup_today',
];

/** Longest search text taken from an address. */
const MAX_SEARCH = 200;

function first(value: LocationQuery[string]): string {
  const raw = Array.isArray(value) ? value[0] : value;
  return typeof raw === 'string' ? raw : '';
}

/** Reads the address's query; anything unknown falls back to the default. */
export function stateFromQuery(query: LocationQuery): PipelineUrlState {
  const visibility = first(query.visibility);
  const quick = first(query.quick) as LeadQuickFilter;
  return {
    search: first(query.q).slice(0, MAX_SEARCH),
    visibility: visibility === 'private' || visibility === 'team' ? visibility : 'all',
    quickFilter: QUICK_FILTERS.includes(quick) ? quick : 'all',
    more: first(query.more) === '1',
  };
}

/** The query for a state; defaults are left out so a plain board has a plain address. */
export function queryFromState(state: PipelineUrlState): LocationQueryRaw {
  const query: LocationQueryRaw = {};
  if (state.search.trim() !== '') query.q = state.search;
  if (state.visibility !== 'all') query.visibility = state.visibility;
  if (state.quickFilter !== 'all') query.quick = state.quickFilter;
  if (state.more) query.more = '1';
  return query;
}
