import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridgeTransport, type BridgeTransport } from '@/core/bridge';
import { LOCAL_DB_URL } from '@/core/db';
import { useQuorvelHost } from '@/testing/quorvelHost';
import type { LeadInput, LeadStatus } from './leadModel';
import { insertLocalLead } from './leadRepository';
import { SEARCH_DEBOUNCE_MS, useLocalLeadsStore } from './localLeads';

// Generous: the machines that run the suite may be busy.
const WAIT = { timeout: 15000, interval: 10 };
const CONSENT = '2025-01-02T10:00:00.000Z';

const person = (firstName: string, extra: Partial<LeadInput> = {}): LeadInput => ({
  firstName,
  lastName: 'Lee',
  email: `${firstName.toLowerCase()}@example.com`,
  phone: null,
  status: 'open',
  visibility: 'private',
  leadProfile: 'b2c',
  gdprConsentAt: CONSENT,
  ...extra,
});

const ids = (leads: Array<{ id: string }>) => leads.map((lead) => lead.id).sort();

describe('in browser preview', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it('lists nothing and maps failed writes to no_local_db', async () => {
    const store = useLocalLeadsStore();
    await store.refresh();
    expect(store.leads).toEqual([]);
    expect(store.loadError).toBeNull();
    expect(await store.createLead(person('Ann'))).toBeNull();
    expect(store.saveError).toBe('no_local_db');
    store.clearSaveError();
    expect(await store.saveLead('x', { firstName: 'B' })).toBe(false);
    expect(store.saveError).toBe('no_local_db');
    expect(await store.removeLead('x')).toBe(false);
    expect(store.saveError).toBe('no_local_db');
  });
});

describe('localLeads over quorvel-host', () => {
  const host = useQuorvelHost();

  // Counts the list reads the page sends and can hold chosen ones back.
  let listReads: string[] = [];
  let hold: ((query: string, values: unknown[]) => Promise<void> | null) | null = null;

  beforeEach(async () => {
    setActivePinia(createPinia());
    await host.execute('DELETE FROM leads');
    listReads = [];
    hold = null;
    const inner = host.transport;
    const counting: BridgeTransport = {
      async invoke(cmd, args, options) {
        if (cmd === 'plugin:sql|select') {
          const query = String(args.query);
          if (query.includes('ORDER BY CASE WHEN next_followup_due_at')) {
            listReads.push(query);
            const wait = hold?.(query, args.values as unknown[]);
            if (wait) await wait;
          }
        }
        return inner.invoke(cmd, args, options);
      },
      createChannel: (onMessage) => inner.createChannel(onMessage),
    };
    setBridgeTransport(counting);
  });

  afterEach(() => {
    vi.useRealTimers();
    setBridgeTransport(host.transport);
  });

  it('reads the filtered list and every lead, finds leads by trimmed id', async () => {
    const ann = await insertLocalLead(person('Ann'));
    const ola = await insertLocalLead(person('Ola', { status: 'won' }));
    const acme = await insertLocalLead(
      person('Kari', { leadProfile: 'b2b', companyDisplayName: 'Acme', primaryContactId: ann.id }),
    );
    const store = useLocalLeadsStore();
    expect(store.filter).toEqual({
      status: 'all',
      visibility: 'all',
      search: '',
      quickFilter: 'all',
    });

    store.filter.status = 'won';
    await vi.waitUntil(() => store.leads.length > 0, WAIT);
    expect(ids(store.leads)).toEqual([ola.id]);
    expect(ids(store.allLeadsFlat)).toEqual(ids([ann, ola, acme]));
    expect(store.leadById(`  ${acme.id} `)?.companyDisplayName).toBe('Acme');
    expect(store.leadById('   ')).toBeUndefined();
    expect(store.leadById('missing')).toBeUndefined();
    expect(store.loading).toBe(false);
  });

  it('clears the selection when the filter no longer lists the selected lead', async () => {
    const ann = await insertLocalLead(person('Ann'));
    await insertLocalLead(person('Ola', { status: 'lost', disqualificationReason: 'price' }));
    const store = useLocalLeadsStore();
    await store.refresh();
    store.selectLead(ann.id);
    expect(store.selectedLead?.id).toBe(ann.id);

    store.filter.status = 'lost';
    await nextTick();
    await vi.waitUntil(() => !store.loading, WAIT);
    expect(store.selectedId).toBeNull();
    expect(store.selectedLead).toBeNull();
  });

  it('reads once after a burst of search keystrokes, at once after other filter changes', async () => {
    await insertLocalLead(person('Ann'));
    await insertLocalLead(person('Annika'));
    await insertLocalLead(person('Ola'));
    const store = useLocalLeadsStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

    const settle = () => new Promise((resolve) => setImmediate(resolve));
    for (const text of ['a', 'an', 'ann']) {
      store.filter.search = text;
      await nextTick();
      vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 20);
      await settle();
    }
    expect(listReads).toHaveLength(0);
    vi.advanceTimersByTime(20);
    vi.useRealTimers();
    await vi.waitUntil(() => !store.loading && store.leads.length > 0, WAIT);
    expect(listReads).toHaveLength(2); // the filtered list and the full list, once
    expect(store.leads.map((lead) => lead.firstName).sort()).toEqual(['Ann', 'Annika']);

    for (const change of [
      () => (store.filter.status = 'open'),
      () => (store.filter.visibility = 'private'),
      () => (store.filter.quickFilter = 'email'),
      () => (store.filter = { ...store.filter, followupListHideDueOlderThanDays: 3 }),
    ]) {
      const before = listReads.length;
      change();
      await vi.waitUntil(() => listReads.length - before === 2, WAIT);
      await vi.waitUntil(() => !store.loading, WAIT);
    }
    // A replaced filter object with the same values does not read again.
    const before = listReads.length;
    store.filter = { ...store.filter };
    await nextTick();
    await settle();
    expect(listReads.length).toBe(before);
  });

  it('shows the result of the refresh started last, even when an older one finishes later', async () => {
    await insertLocalLead(person('Ann'));
    await insertLocalLead(person('Ola', { status: 'won' }));
    const store = useLocalLeadsStore();

    // Hold back the first (filtered) read of the "all statuses" refresh.
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    let heldOnce = false;
    hold = (_query, values) => {
      if (!heldOnce && !values.includes('won')) {
        heldOnce = true;
        return held;
      }
      return null;
    };
    const older = store.refresh();
    store.filter.status = 'won';
    await nextTick();
    await vi.waitUntil(() => store.leads.length === 1, WAIT);
    // The newer refresh is done; the older one is still out and no longer counts.
    expect(store.loading).toBe(false);
    release();
    await older;
    expect(store.leads.map((lead) => lead.firstName)).toEqual(['Ola']);
    expect(store.loading).toBe(false);
  });

  it('shows a failed read as loadError with empty lists, until a later refresh succeeds', async () => {
    await insertLocalLead(person('Ann'));
    const store = useLocalLeadsStore();
    await store.refresh();
    expect(store.leads).toHaveLength(1);

    await host.invoke('plugin:sql|close', { db: LOCAL_DB_URL });
    await store.refresh();
    expect(store.loadError).toEqual(expect.any(String));
    expect(store.loadError).not.toBe('');
    expect(store.leads).toEqual([]);
    expect(store.allLeadsFlat).toEqual([]);
    expect(store.loading).toBe(false);

    await host.invoke('plugin:sql|load', { db: LOCAL_DB_URL });
    await store.refresh();
    expect(store.loadError).toBeNull();
    expect(store.leads).toHaveLength(1);
  });

  it('creates, saves and removes leads, keeping selection and errors straight', async () => {
    const store = useLocalLeadsStore();
    const created = await store.createLead(person('Ann'));
    expect(created?.firstName).toBe('Ann');
    expect(store.selectedId).toBe(created?.id);
    expect(store.saveError).toBeNull();

    expect(await store.saveLead(created!.id, { firstName: 'Anna' })).toBe(true);
    expect(store.leads[0].firstName).toBe('Anna');
    expect(store.leadById(created!.id)?.firstName).toBe('Anna');

    const failures: Array<[string, () => Promise<unknown>, string]> = [
      ['save of a missing lead', () => store.saveLead('missing', { firstName: 'X' }), 'not_found'],
      [
        'save refused by the database',
        () => store.saveLead(created!.id, { status: 'pending' as LeadStatus }),
        'save_failed',
      ],
      [
        'create refused by the database',
        () => store.createLead(person('Bad', { visibility: 'public' as 'team' })),
        'save_failed',
      ],
      ['remove of a missing lead', () => store.removeLead('missing'), 'not_found'],
    ];
    for (const [what, action, code] of failures) {
      store.clearSaveError();
      const result = await action();
      expect(result === false || result === null, what).toBe(true);
      expect(store.saveError, what).toBe(code);
    }

    // A successful action clears the previous error.
    expect(await store.removeLead(created!.id)).toBe(true);
    expect(store.saveError).toBeNull();
    expect(store.selectedId).toBeNull();
    expect(store.leads).toEqual([]);
  });

  it('selects a new lead, but not one the current filter hides', async () => {
    const store = useLocalLeadsStore();
    store.filter.status = 'won';
    await nextTick();
    await vi.waitUntil(() => !store.loading, WAIT);
    const created = await store.createLead(person('Ann'));
    expect(created).not.toBeNull();
    expect(store.selectedId).toBeNull();
    expect(store.selectedLead).toBeNull();
  });
});
