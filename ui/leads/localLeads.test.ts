import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridgeTransport, type BridgeTransport } from '@/core/bridge';
import { LOCAL_DB_URL } from '@/core/db';
import { useQuorvelHost } from '@/testing/quorvelHost';
import type { Lead, LeadInput, LeadStatus } from './leadModel';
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

/** The rows of the list that the store has read, in list order. */
function listed(store: ReturnType<typeof useLocalLeadsStore>): Lead[] {
  const rows: Lead[] = [];
  for (let index = 0; index < store.rowCount; index += 1) {
    const lead = store.rowAt(index);
    if (lead) rows.push(lead);
  }
  return rows;
}

describe('in browser preview', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it('lists nothing and maps failed writes to no_local_db', async () => {
    const store = useLocalLeadsStore();
    await store.refresh();
    expect(store.rowCount).toBe(0);
    expect(listed(store)).toEqual([]);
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

  // Counts the list reads (a filter's count) the page sends and can hold chosen
  // ones back.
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
          if (query.includes('AS list_total')) {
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

  it('reads the filtered window, finds any lead by trimmed id', async () => {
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
    await vi.waitUntil(() => store.rowCount > 0, WAIT);
    expect(ids(listed(store))).toEqual([ola.id]);
    // Leads outside the window are read on first use.
    expect(store.leadById(`  ${acme.id} `)).toBeUndefined();
    await vi.waitUntil(() => store.leadById(acme.id) !== undefined, WAIT);
    expect(store.leadById(`  ${acme.id} `)?.companyDisplayName).toBe('Acme');
    expect(store.leadById('   ')).toBeUndefined();
    store.leadById('missing');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(store.leadById('missing')).toBeUndefined();
    expect(store.loading).toBe(false);

    // Every lead but the person that the business lead names as its contact, in one read.
    store.filter.status = 'all';
    await vi.waitUntil(() => store.rowCount === 2 && !store.loading, WAIT);
    expect(listReads.filter((query) => !query.includes('status ='))).toHaveLength(1);
    expect(ids(listed(store))).toEqual(ids([ola, acme]));
    // The contact of a business lead in the window is known without a further read.
    expect(store.leadById(ann.id)?.firstName).toBe('Ann');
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
    await vi.waitUntil(() => !store.loading && store.rowCount > 0, WAIT);
    expect(listReads).toHaveLength(1);
    expect(
      listed(store)
        .map((lead) => lead.firstName)
        .sort(),
    ).toEqual(['Ann', 'Annika']);

    for (const change of [
      () => (store.filter.status = 'open'),
      () => (store.filter.visibility = 'private'),
      () => (store.filter.quickFilter = 'email'),
      () => (store.filter = { ...store.filter, followupListHideDueOlderThanDays: 3 }),
    ]) {
      const before = listReads.length;
      change();
      await vi.waitUntil(() => listReads.length - before === 1, WAIT);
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
    await vi.waitUntil(() => store.rowCount === 1 && !store.loading, WAIT);
    // The newer refresh is done; the older one is still out and no longer counts.
    expect(store.loading).toBe(false);
    release();
    await older;
    expect(store.rowCount).toBe(1);
    expect(listed(store).map((lead) => lead.firstName)).toEqual(['Ola']);
    expect(store.loading).toBe(false);
  });

  it('shows a failed read as loadError with empty lists, until a later refresh succeeds', async () => {
    await insertLocalLead(person('Ann'));
    const store = useLocalLeadsStore();
    await store.refresh();
    expect(listed(store)).toHaveLength(1);

    await host.invoke('plugin:sql|close', { db: LOCAL_DB_URL });
    await store.refresh();
    expect(store.loadError).toEqual(expect.any(String));
    expect(store.loadError).not.toBe('');
    expect(store.rowCount).toBe(0);
    expect(listed(store)).toEqual([]);
    expect(store.loading).toBe(false);

    await host.invoke('plugin:sql|load', { db: LOCAL_DB_URL });
    await store.refresh();
    expect(store.loadError).toBeNull();
    expect(listed(store)).toHaveLength(1);
  });

  it('creates, saves and removes leads, keeping selection and errors straight', async () => {
    const store = useLocalLeadsStore();
    const created = await store.createLead(person('Ann'));
    expect(created?.firstName).toBe('Ann');
    expect(store.selectedId).toBe(created?.id);
    expect(store.saveError).toBeNull();

    expect(await store.saveLead(created!.id, { firstName: 'Anna' })).toBe(true);
    expect(store.rowAt(0)?.firstName).toBe('Anna');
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
    expect(store.rowCount).toBe(0);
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

  it('the periodic refresh reads the window only after a lead changed', async () => {
    const ann = await insertLocalLead(person('Ann'));
    const store = useLocalLeadsStore();
    await store.refresh();
    const before = listReads.length;
    await store.refreshIfChanged();
    await store.refreshIfChanged();
    expect(listReads.length).toBe(before);
    await host.execute("UPDATE leads SET first_name = 'Anne' WHERE id = $1", [ann.id]);
    await store.refreshIfChanged();
    expect(listReads.length).toBe(before + 1);
    expect(store.rowAt(0)?.firstName).toBe('Anne');
  });

  it('reads pages as the table scrolls, and a lead created or deleted in the middle shows', async () => {
    const values: unknown[] = [];
    const tuples: string[] = [];
    for (let i = 0; i < 450; i += 1) {
      const at = `2025-01-01T00:00:00.${String(i % 1000).padStart(3, '0')}Z`;
      values.push(`l${String(i).padStart(3, '0')}`, at);
      tuples.push(
        `($${values.length - 1}, 'P', 'Q', 'open', 'private', 'b2c', $${values.length}, $${values.length})`,
      );
    }
    await host.execute(
      'INSERT INTO leads (id, first_name, last_name, status, visibility, lead_profile, ' +
        `created_at, updated_at) VALUES ${tuples.join(', ')}`,
      values,
    );
    const store = useLocalLeadsStore();
    await store.refresh();
    expect(store.rowCount).toBe(450);
    expect(store.rowAt(0)?.id).toBe('l449');
    expect(store.rowAt(250)).toBeUndefined();
    // The end is read back from the last row, the page before it back from that page's start.
    store.showRows(440, 450);
    await vi.waitUntil(() => store.rowAt(449) !== undefined, WAIT);
    expect(store.rowAt(449)?.id).toBe('l000');
    expect(store.rowAt(400)?.id).toBe('l049');
    store.showRows(390, 400);
    await vi.waitUntil(() => store.rowAt(399) !== undefined, WAIT);
    expect([store.rowAt(300)?.id, store.rowAt(399)?.id]).toEqual(['l149', 'l050']);
    store.showRows(240, 260);
    await vi.waitUntil(() => store.rowAt(259) !== undefined, WAIT);
    expect(store.rowAt(250)?.id).toBe('l199');
    expect(store.rowAt(100)).toBeUndefined();

    // Scrolled to the middle: a lead appears above and one goes; the next refresh reads the
    // window in view again.
    await insertLocalLead(person('Zed'));
    await host.execute("DELETE FROM leads WHERE id = 'l100'");
    await store.refreshIfChanged();
    expect(store.rowCount).toBe(450);
    // The window in view moved by the new lead above it.
    expect(store.rowAt(250)?.id).toBe('l200');
    expect(store.rowAt(0)).toBeUndefined();
    store.showRows(0, 10);
    await vi.waitUntil(() => store.rowAt(0) !== undefined, WAIT);
    expect(store.rowAt(0)?.firstName).toBe('Zed');
    expect(ids(listed(store))).not.toContain('l100');
  });
});
