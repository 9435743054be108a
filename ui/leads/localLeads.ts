// The leads workspace's store: the window of the list that is on screen (the filter's row
// count and the pages of rows read so far), single leads by id (read on demand, kept until
// the next write), the filter and the selection, and the create/save/remove actions with
// their error codes. Nothing here holds the whole book: a list of 100 000 leads costs a
// count, a few pages and the leads they name.
import { errorMessage } from '@/core/errors';
import { defineStore, getActivePinia } from 'pinia';
import { computed, ref, shallowRef, triggerRef, watch } from 'vue';
import { getLocalDb } from '@/core/db';
import { LEAD_SELECT } from './leadColumns';
import { mapLeadRow, type Lead, type LeadInput, type LeadPatch } from './leadModel';
import {
  LEAD_LIST_ORDER,
  LEAD_PAGE_SIZE,
  SqlParams,
  countLeads,
  leadFilterSql,
  readKeyedLeadsBefore,
  readKeyedLeadsFrom,
  readLeadChangeCount,
  readLeadKeyAfter,
  readLeadKeyAt,
  searchFormFor,
  withFollowupBounds,
  type KeyedLead,
  type LeadListFilter,
  type LeadOrderKey,
  type LeadQueryOptions,
} from './leadQueries';
import { deleteLocalLead, insertLocalLead, updateLocalLead } from './leadRepository';

/** Wait after the last change of the search text before the list is read again. */
export const SEARCH_DEBOUNCE_MS = 320;

/** Most leads a contact picker offers. */
export const CONTACT_CANDIDATE_LIMIT = 500;

export type LeadSaveError = 'no_local_db' | 'save_failed' | 'not_found';

/** The filter of a fresh workspace. */
export function defaultLeadFilter(): LeadListFilter {
  return { status: 'all', visibility: 'all', search: '', quickFilter: 'all' };
}

/** The list hides the persons that business leads name as their contact. */
const LIST_OPTIONS: LeadQueryOptions = { hideContactPersons: true };

function saveErrorOf(reason: unknown): LeadSaveError {
  const message = errorMessage(reason);
  if (message === 'NO_LOCAL_DB') return 'no_local_db';
  if (message === 'LEAD_NOT_FOUND') return 'not_found';
  return 'save_failed';
}

function trimmedId(id: unknown): string {
  return typeof id === 'string' ? id.trim() : '';
}

/** Reads the leads with the given ids (missing ones are left out). */
async function readLeadsById(ids: readonly string[]): Promise<Lead[]> {
  if (ids.length === 0) return [];
  const db = await getLocalDb();
  if (!db) return [];
  const rows = await db.select(`${LEAD_SELECT} WHERE id IN (SELECT value FROM json_each($1))`, [
    JSON.stringify(ids),
  ]);
  return rows.map(mapLeadRow);
}

/** Whether the list of a filter (bounds set) holds the lead. */
async function listHolds(filter: LeadListFilter, id: string): Promise<boolean> {
  const db = await getLocalDb();
  if (!db) return false;
  const params = new SqlParams();
  // One row: its own text is searched (the index would find every match first).
  const where = leadFilterSql(filter, params, { ...LIST_OPTIONS, search: 'scan' });
  const rows = await db.select(
    `SELECT 1 AS found FROM leads WHERE id = ${params.add(id)} AND ${where} LIMIT 1`,
    params.values,
  );
  return rows.length > 0;
}

/** The contacts that the business leads among `leads` name, as ids not yet in `known`. */
function namedContacts(leads: Iterable<Lead>, known: ReadonlyMap<string, Lead | null>): string[] {
  const ids = new Set<string>();
  for (const lead of leads) {
    if (lead.leadProfile !== 'b2b') continue;
    const id = trimmedId(lead.primaryContactId);
    if (id !== '' && !known.has(id)) ids.add(id);
  }
  return [...ids];
}

interface ListState {
  /** The filter the window was read for, bounds set, and the same as text. */
  filter: LeadListFilter;
  filterKey: string;
  /** How the windows are read (the search's form chosen for this filter). */
  options: LeadQueryOptions;
  total: number;
  /** The lead change counter when the window was read. */
  changes: number;
  /** The first row's key of each page whose place is known (learnt from the rows read). */
  anchors: Map<number, LeadOrderKey>;
}

/**
 * The first row's key of a page with none known: walked from the nearest page before it whose
 * start is known, when that is nearer than both ends of the list, else from the nearer end.
 */
async function findPageStart(state: ListState, page: number): Promise<LeadOrderKey | null> {
  const { filter, options, anchors, total } = state;
  const start = page * LEAD_PAGE_SIZE;
  let known = -1;
  for (const at of anchors.keys()) if (at < page && at > known) known = at;
  const fromKnown = anchors.get(known);
  const distance = start - known * LEAD_PAGE_SIZE;
  if (fromKnown && distance < Math.min(start, total - start)) {
    const key = await readLeadKeyAfter(filter, fromKnown, distance, options);
    if (key) return key;
  }
  return readLeadKeyAt(filter, start, total, options);
}

/**
 * Reads a page of a list: from its first row's key when known, back from the next page's
 * first row, back from the end for the last page, else from the key `findPageStart` walks
 * to. One row more than the page tells where the next page starts.
 */
async function readWindowPage(state: ListState, page: number): Promise<Lead[]> {
  const start = page * LEAD_PAGE_SIZE;
  const size = Math.min(LEAD_PAGE_SIZE, state.total - start);
  if (size <= 0) return [];
  const { filter, options, anchors } = state;
  let rows: KeyedLead[];
  const next = anchors.get(page + 1);
  if (page === 0 || anchors.has(page)) {
    const from = page === 0 ? null : (anchors.get(page) ?? null);
    rows = await readKeyedLeadsFrom(filter, from, size + 1, options);
  } else if (next) {
    rows = await readKeyedLeadsBefore(filter, next, size, options);
  } else if (start + size >= state.total) {
    rows = await readKeyedLeadsBefore(filter, null, size, options);
  } else {
    const key = await findPageStart(state, page);
    rows = key ? await readKeyedLeadsFrom(filter, key, size + 1, options) : [];
  }
  if (rows.length > 0) anchors.set(page, rows[0].key);
  if (rows.length > size) anchors.set(page + 1, rows[size].key);
  return rows.slice(0, size).map((row) => row.lead);
}

export const useLocalLeadsStore = defineStore('localLeads', () => {
  // Replaced as a whole, never changed in place: shallow references keep rows out of deep
  // reactivity.
  const rowCount = ref(0);
  const pages = shallowRef<ReadonlyMap<number, readonly Lead[]>>(new Map());
  /** Leads read by id (null: known not to exist), and the rows of the pages read. */
  const known = shallowRef<Map<string, Lead | null>>(new Map());
  /** Business leads naming a person as their contact, by the person's id. */
  const linkedBusiness = shallowRef<ReadonlyMap<string, readonly Lead[]>>(new Map());
  const contactCandidates = shallowRef<readonly Lead[]>([]);
  const loading = ref(false);
  /** A window was read at least once (the page then keeps it while it reads the next). */
  const listRead = ref(false);
  const loadError = ref<string | null>(null);
  const filter = ref<LeadListFilter>(defaultLeadFilter());
  const selectedId = ref<string | null>(null);
  const saveError = ref<LeadSaveError | null>(null);

  let list: ListState | null = null;
  /** The rows the table last asked for; a refresh reads their pages first. */
  let shownRange = { first: 0, last: LEAD_PAGE_SIZE };
  const pending = new Map<number, Promise<void>>();
  let pendingIds = new Set<string>();
  let idBatch: Promise<void> | null = null;

  function leadById(id: string): Lead | undefined {
    const key = trimmedId(id);
    if (key === '') return undefined;
    const found = known.value.get(key);
    if (found === undefined && !known.value.has(key)) requestLeads([key]);
    return found ?? undefined;
  }

  const selectedLead = computed<Lead | null>(() => {
    const id = selectedId.value;
    if (id === null) return null;
    return leadById(id) ?? null;
  });

  /** The lead at a position of the list, once its page is read. */
  function rowAt(index: number): Lead | undefined {
    return pages.value.get(Math.floor(index / LEAD_PAGE_SIZE))?.[index % LEAD_PAGE_SIZE];
  }

  /** The rows read so far, in list order (the window on screen and what was read before). */
  const loadedRows = computed<Lead[]>(() => {
    const rows: Lead[] = [];
    const order = [...pages.value.keys()].sort((a, b) => a - b);
    for (const page of order) rows.push(...(pages.value.get(page) ?? []));
    return rows;
  });

  function remember(leads: Iterable<Lead>, missing: Iterable<string> = []): void {
    const next = new Map(known.value);
    for (const lead of leads) next.set(lead.id, lead);
    for (const id of missing) if (!next.has(id)) next.set(id, null);
    known.value = next;
  }

  function requestLeads(ids: readonly string[]): void {
    for (const id of ids) pendingIds.add(id);
    if (idBatch) return;
    const generation = list;
    idBatch = Promise.resolve().then(async () => {
      const asked = [...pendingIds];
      pendingIds = new Set();
      idBatch = null;
      try {
        const leads = await readLeadsById(asked);
        if (generation !== list) return;
        remember(leads, asked);
      } catch {
        // A failed lookup finds nothing; the next refresh asks again.
      }
    });
  }

  async function readPage(state: ListState, page: number): Promise<readonly Lead[]> {
    const rows = await readWindowPage(state, page);
    const contacts = await readLeadsById(namedContacts(rows, known.value));
    if (list === state) remember([...rows, ...contacts]);
    return rows;
  }

  function pagesOf(first: number, last: number, total: number): number[] {
    const end = Math.min(total, Math.max(first, last));
    const result: number[] = [];
    if (end <= 0) return result;
    const from = Math.floor(Math.max(0, first) / LEAD_PAGE_SIZE);
    const to = Math.floor((end - 1) / LEAD_PAGE_SIZE);
    for (let page = from; page <= to; page += 1) result.push(page);
    return result;
  }

  /** Page reads of the current list run one after another, so each learns where the next starts. */
  let pageQueue: Promise<void> = Promise.resolve();

  /** Asks for the rows from `first` up to `last` (exclusive); missing pages are read. */
  function showRows(first: number, last: number): void {
    shownRange = { first, last };
    const state = list;
    if (!state) return;
    for (const page of pagesOf(first, last, state.total)) {
      if (pages.value.has(page) || pending.has(page)) continue;
      const read = pageQueue
        .then(async () => {
          // A page scrolled past before its turn is not read.
          const { first: from, last: to } = shownRange;
          if (list !== state || !pagesOf(from, to, state.total).includes(page)) return;
          const rows = await readPage(state, page);
          if (list !== state) return;
          const next = new Map(pages.value);
          next.set(page, rows);
          pages.value = next;
        })
        .catch(() => undefined)
        .finally(() => pending.delete(page));
      pending.set(page, read);
      pageQueue = read;
    }
  }

  interface ReadWindow {
    pages: Map<number, readonly Lead[]>;
    /** Leads the rows name as contacts, and the selected lead. */
    extra: Lead[];
    /** Whether the list still holds the selected lead. */
    stillListed: boolean;
  }

  function emptyWindow(): ReadWindow {
    return { pages: new Map(), extra: [], stillListed: selectedId.value === null };
  }

  /**
   * Reads the pages of the rows last asked for (at least a page from the first of them), the
   * leads they name, and whether the selected lead is still listed. `firstPage` is page 0
   * when it was read already.
   */
  async function readWindow(
    state: ListState,
    firstPage: Lead[] | null = null,
  ): Promise<ReadWindow> {
    const { first, last } = shownRange;
    const wanted = pagesOf(first, Math.max(last, first + LEAD_PAGE_SIZE), state.total);
    const read = new Map<number, readonly Lead[]>();
    for (const page of wanted) {
      read.set(
        page,
        page === 0 && firstPage
          ? firstPage.slice(0, state.total)
          : await readWindowPage(state, page),
      );
    }
    const rows = [...read.values()].flat();
    const selected = selectedId.value;
    const contactIds = namedContacts(rows, new Map());
    if (selected !== null) contactIds.push(selected);
    const inWindow = selected === null || rows.some((lead) => lead.id === selected);
    const [extra, stillListed] = await Promise.all([
      readLeadsById(contactIds),
      inWindow || selected === null ? Promise.resolve(inWindow) : listHolds(state.filter, selected),
    ]);
    return { pages: read, extra, stillListed };
  }

  /** Makes a window read the list on screen. */
  function showWindow(state: ListState, window: ReadWindow): void {
    list = state;
    pending.clear();
    pageQueue = Promise.resolve();
    const nextKnown = new Map<string, Lead | null>();
    for (const rows of window.pages.values()) for (const lead of rows) nextKnown.set(lead.id, lead);
    for (const lead of window.extra) nextKnown.set(lead.id, lead);
    known.value = nextKnown;
    linkedBusiness.value = new Map();
    contactCandidates.value = [];
    pages.value = window.pages;
    rowCount.value = state.total;
    listRead.value = true;
    if (!window.stillListed) selectedId.value = null;
  }

  // Refreshes may overlap (a filter change while one runs); the one started last decides
  // what the list shows, whatever order they finish in.
  let latestRefresh = 0;

  async function refresh(): Promise<void> {
    const mine = ++latestRefresh;
    loading.value = true;
    loadError.value = null;
    const asked = withFollowupBounds({ ...filter.value });
    const filterKey = JSON.stringify(asked);
    try {
      const db = await getLocalDb();
      const [changes, options] = db
        ? await Promise.all([readLeadChangeCount(), searchFormFor(asked, LIST_OPTIONS)])
        : [0, LIST_OPTIONS];
      const current = list;
      // Nothing changed since the list of this filter was read: it stands as it is.
      if (db && current && current.filterKey === filterKey && current.changes === changes) {
        if (mine === latestRefresh) listRead.value = true;
        return;
      }
      const state: ListState = {
        filter: asked,
        filterKey,
        options,
        total: LEAD_PAGE_SIZE,
        changes,
        anchors: new Map(),
      };
      // The count costs as many rows as the filter matches: the rows in view are read first,
      // so the count does not compete with them for the database.
      const count = () => (db ? countLeads(asked, options) : Promise.resolve(0));
      if (db && current && current.filterKey === filterKey) {
        // The same filter after a change: the window is read on the count as it was and shown,
        // then the count is read; a count that moved reads the window again.
        state.total = current.total;
        const early = await readWindow(state);
        if (mine !== latestRefresh) return;
        showWindow(state, early);
        const total = await count();
        if (mine !== latestRefresh || total === state.total) return;
        const counted: ListState = { ...state, total, anchors: new Map() };
        const again = await readWindow(counted);
        if (mine === latestRefresh) showWindow(counted, again);
        return;
      }
      const top = Math.floor(Math.max(0, shownRange.first) / LEAD_PAGE_SIZE) === 0;
      if (db && top) {
        // The table shows the top: the first page is drawn as soon as it is read (on the
        // rows it holds), the count follows.
        const firstRows = await readWindowPage(state, 0);
        if (mine !== latestRefresh) return;
        state.total = firstRows.length;
        const early = await readWindow(state, firstRows);
        if (mine !== latestRefresh) return;
        showWindow(state, early);
        const total = await count();
        if (mine !== latestRefresh || list !== state || total === state.total) return;
        state.total = total;
        rowCount.value = total;
        showRows(shownRange.first, shownRange.last);
        return;
      }
      state.total = await count();
      const window = db ? await readWindow(state) : emptyWindow();
      if (mine === latestRefresh) showWindow(state, window);
    } catch (reason) {
      if (mine !== latestRefresh) return;
      loadError.value = errorMessage(reason);
      list = null;
      pages.value = new Map();
      known.value = new Map();
      rowCount.value = 0;
    } finally {
      if (mine === latestRefresh) loading.value = false;
    }
  }

  /**
   * The periodic refresh: reads the window again only when a lead was created, changed or
   * deleted since it was read (or the last read failed).
   */
  async function refreshIfChanged(): Promise<void> {
    const state = list;
    if (state && loadError.value === null && !loading.value) {
      try {
        if ((await readLeadChangeCount()) === state.changes && list === state) return;
      } catch {
        // Read again below: the refresh reports the failure.
      }
    }
    await refresh();
  }

  /** Reads one lead again (after the detail changed it) into the lookup and the window. */
  async function reloadLead(id: string): Promise<void> {
    const [lead] = await readLeadsById([id]);
    if (!lead) return;
    remember([lead]);
    let changed = false;
    const next = new Map(pages.value);
    for (const [page, rows] of next) {
      const at = rows.findIndex((row) => row.id === id);
      if (at < 0) continue;
      const copy = rows.slice();
      copy[at] = lead;
      next.set(page, copy);
      changed = true;
    }
    if (changed) pages.value = next;
  }

  /** The business leads that name the person as their contact (read on first use). */
  function businessLeadsNaming(personId: string): readonly Lead[] {
    const key = trimmedId(personId);
    if (key === '') return [];
    const found = linkedBusiness.value.get(key);
    if (found) return found;
    const state = list;
    void (async () => {
      const db = await getLocalDb();
      if (!db) return;
      const rows = await db.select(
        `${LEAD_SELECT} WHERE lead_profile = 'b2b' AND trim(primary_contact_id) = $1 ` +
          "AND trim(primary_contact_id) != ''",
        [key],
      );
      if (state !== list) return;
      const next = new Map(linkedBusiness.value);
      next.set(key, rows.map(mapLeadRow));
      linkedBusiness.value = next;
    })().catch(() => undefined);
    return [];
  }

  /** Reads the consumer and legacy leads of the current filter a contact may be picked from. */
  async function loadContactCandidates(): Promise<void> {
    const state = list;
    const db = await getLocalDb();
    if (!db || !state) return;
    const params = new SqlParams();
    const where = leadFilterSql(state.filter, params);
    const rows = await db.select(
      `${LEAD_SELECT} WHERE ${where} AND lead_profile != 'b2b'${LEAD_LIST_ORDER} ` +
        `LIMIT ${params.add(CONTACT_CANDIDATE_LIMIT)}`,
      params.values,
    );
    if (state === list) contactCandidates.value = rows.map(mapLeadRow);
  }

  function selectLead(id: string | null): void {
    selectedId.value = id;
  }

  /** Whether the list of the current filter holds the lead (a refresh keeps it selected then). */
  async function holdsLead(id: string): Promise<boolean> {
    return listHolds(withFollowupBounds({ ...filter.value }), id);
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
      const listed = list !== null && (await listHolds(list.filter, lead.id));
      if (listed) remember([lead]);
      selectedId.value = listed ? lead.id : null;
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

  /** Forgets every lead read by id (after a write elsewhere, such as the follow-up sync). */
  function forgetLeads(): void {
    known.value = new Map();
    triggerRef(pages);
  }

  return {
    rowCount,
    rowAt,
    loadedRows,
    showRows,
    leadById,
    businessLeadsNaming,
    contactCandidates,
    loadContactCandidates,
    loading,
    listRead,
    loadError,
    filter,
    selectedId,
    selectedLead,
    saveError,
    refresh,
    refreshIfChanged,
    reloadLead,
    forgetLeads,
    selectLead,
    holdsLead,
    clearSaveError,
    createLead,
    saveLead,
    removeLead,
  };
});
