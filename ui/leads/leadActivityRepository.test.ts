import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { testLead } from '@/testing/leadFixtures';
import { useQuorvelHost } from '@/testing/quorvelHost';
import type { Lead, LeadInput } from './leadModel';
import { getLocalLead, insertLocalLead, updateLocalLead } from './leadRepository';
import {
  PLANNED_FOLLOWUP_ID,
  addLeadFollowup,
  availableFollowupChannels,
  effectiveContactInfo,
  followupTableRows,
  isFollowupChannelAllowed,
  listLeadFollowups,
  listLeadHistory,
  syncNextFollowupDueAt,
} from './leadActivityRepository';
import { createLeadDetailState } from './leadDetailLoader';

// Central European summer time is UTC+2: a day chosen here is stored at 10:00Z.
const savedTz = process.env.TZ;
process.env.TZ = 'Europe/Oslo';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

const DAY_MS = 86_400_000;
const daysFromNow = (days: number) => new Date(Date.now() + days * DAY_MS).toISOString();

const lead = testLead;

describe('contact data and channels', () => {
  const contact = lead({ id: 'p-1', email: ' pat@example.com ', phone: '  ' });
  const all = new Map([[contact.id, contact]]);

  it.each([
    [
      'consumer with phone only',
      lead({ phone: '+47 1' }),
      undefined,
      ['phone', 'sms', 'meeting', 'other'],
    ],
    ['consumer with nothing', lead({}), undefined, ['meeting', 'other']],
    [
      'legacy with blank e-mail',
      lead({ leadProfile: 'simple', email: ' ' }),
      undefined,
      ['meeting', 'other'],
    ],
    [
      'business with both',
      lead({ leadProfile: 'b2b', email: 'a@b.co', phone: '1' }),
      undefined,
      ['email', 'phone', 'sms', 'teams', 'linkedin', 'meeting', 'other'],
    ],
    [
      'business reached through its contact person',
      lead({ leadProfile: 'b2b', phone: '1', primaryContactId: ' p-1 ' }),
      all,
      ['email', 'teams', 'linkedin', 'meeting', 'other'],
    ],
    [
      'business whose contact is not loaded uses its own data',
      lead({ leadProfile: 'b2b', phone: '1', primaryContactId: 'gone' }),
      all,
      ['phone', 'sms', 'teams', 'linkedin', 'meeting', 'other'],
    ],
    [
      'a consumer never borrows a contact',
      lead({ primaryContactId: 'p-1' }),
      all,
      ['meeting', 'other'],
    ],
  ])('%s', (_name, subject, allLeads, channels) => {
    expect(availableFollowupChannels(subject, allLeads)).toEqual(channels);
  });

  it('trims the contact data and accepts lists, maps and records', () => {
    const business = lead({ leadProfile: 'b2b', primaryContactId: 'p-1' });
    const expected = { email: 'pat@example.com', phone: null };
    expect(effectiveContactInfo(business, all)).toEqual(expected);
    expect(effectiveContactInfo(business, [contact])).toEqual(expected);
    expect(effectiveContactInfo(business, { 'p-1': contact })).toEqual(expected);
    expect(effectiveContactInfo(business)).toEqual({ email: null, phone: null });
  });

  it.each([
    [' phone ', true],
    ['email', false],
    ['teams', false],
    ['fax', false],
    ['', false],
  ])('channel %j for a consumer with a phone: %s', (channel, allowed) => {
    expect(isFollowupChannelAllowed(lead({ phone: '1' }), channel, [])).toBe(allowed);
  });
});

describe('follow-up table rows', () => {
  it('shows the planned row only when nothing is listed and a next follow-up is set', () => {
    const planned = lead({ nextFollowupDueAt: '2025-06-02T10:00:00.000Z', updatedAt: 'u' });
    expect(followupTableRows(planned, [])).toEqual([
      {
        id: PLANNED_FOLLOWUP_ID,
        channel: 'other',
        dueAt: '2025-06-02T10:00:00.000Z',
        note: null,
        updatedAt: 'u',
      },
    ]);
    const listed = [{ id: 'f', channel: 'sms', dueAt: 'd', note: null, updatedAt: 'u' }];
    expect(followupTableRows(planned, listed)).toBe(listed);
    expect(followupTableRows(lead({ nextFollowupDueAt: '  ' }), [])).toEqual([]);
    expect(followupTableRows(null, [])).toEqual([]);
  });
});

describe('in browser preview', () => {
  it('lists nothing and refuses writes', async () => {
    await expect(listLeadHistory('x')).resolves.toEqual([]);
    await expect(listLeadFollowups('x')).resolves.toEqual([]);
    await expect(syncNextFollowupDueAt('x')).rejects.toThrow('NO_LOCAL_DB');
    await expect(
      addLeadFollowup('x', { channel: 'sms', dueAtIso: daysFromNow(1) }),
    ).rejects.toThrow('NO_LOCAL_DB');
  });
});

describe('history and follow-ups over quorvel-host', () => {
  const host = useQuorvelHost();
  const consented = (extra: Partial<LeadInput> = {}): LeadInput => ({
    firstName: 'Ann',
    lastName: 'Lee',
    email: null,
    phone: '+47 1',
    status: 'open',
    visibility: 'private',
    leadProfile: 'b2c',
    gdprConsentAt: '2025-01-02T10:00:00.000Z',
    ...extra,
  });
  const insertFollowup = (leadId: string, id: string, dueAt: string, updatedAt = dueAt) =>
    host.execute(
      'INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) ' +
        "VALUES ($1, $2, 'phone', $3, '', $4, $4)",
      [id, leadId, dueAt, updatedAt],
    );

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
  });

  it('reads history newest first and clamps the limit to 1..100', async () => {
    const { id } = await insertLocalLead(consented());
    for (const [n, at] of ['2025-01-01', '2025-03-01', '2025-02-01'].entries()) {
      await host.execute(
        'INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) ' +
          "VALUES ($1, $2, 'note', $3, $4, $4)",
        [`h${n}`, id, `b${n}`, `${at}T00:00:00.000Z`],
      );
    }
    const all = await listLeadHistory(id);
    expect(all.map((entry) => entry.type)).toEqual(['lead_created', 'note', 'note', 'note']);
    expect(all.slice(1).map((entry) => entry.body)).toEqual(['b1', 'b2', 'b0']);
    expect(await listLeadHistory(id, 0)).toHaveLength(1);
    expect(await listLeadHistory(id, 2.9)).toHaveLength(2);
    expect(await listLeadHistory(id, Number.NaN)).toHaveLength(1);
  });

  it.each([
    // hide days, follow-ups due (days from now), listed, next follow-up
    [7, [-10, 3], [3], 3],
    [7, [-10], [], null],
    [0, [-10, 3], [-10, 3], -10],
    [Number.NaN, [-10, 3], [-10, 3], -10],
  ])('hide %s with follow-ups due %j', async (hide, dueDays, listedDays, nextDay) => {
    const { id } = await insertLocalLead(
      consented({ nextFollowupDueAt: '2030-01-01T11:00:00.000Z' }),
    );
    const due = new Map(dueDays.map((days) => [days, daysFromNow(days)]));
    for (const [days, at] of due) await insertFollowup(id, `f${days}`, at);
    const listed = await listLeadFollowups(id, 50, hide);
    expect(listed.map((followup) => followup.dueAt)).toEqual(listedDays.map((d) => due.get(d)));
    expect(listed[0]?.note ?? null).toBeNull();
    await syncNextFollowupDueAt(id, hide);
    const stored = await getLocalLead(id);
    expect(stored?.nextFollowupDueAt ?? null).toBe(nextDay === null ? null : due.get(nextDay));
  });

  it('leaves a lead without follow-ups untouched', async () => {
    const created = await insertLocalLead(
      consented({ nextFollowupDueAt: '2030-01-01T11:00:00.000Z' }),
    );
    await syncNextFollowupDueAt(created.id, 7);
    expect(await getLocalLead(created.id)).toEqual(created);
  });

  it('lists the five soonest of seven follow-ups that are not too old, ties by last update', async () => {
    const { id } = await insertLocalLead(consented());
    const same = daysFromNow(2);
    await insertFollowup(id, 'old', daysFromNow(-9));
    await insertFollowup(id, 'tie-late', same, '2025-02-01T00:00:00.000Z');
    await insertFollowup(id, 'tie-early', same, '2025-01-01T00:00:00.000Z');
    for (const days of [1, 4, 5, 6]) await insertFollowup(id, `d${days}`, daysFromNow(days));
    const listed = await listLeadFollowups(id, 5, 7);
    expect(listed.map((followup) => followup.id)).toEqual([
      'd1',
      'tie-early',
      'tie-late',
      'd4',
      'd5',
    ]);
  });

  it('adds a follow-up at noon of the local day and moves the lead to the top', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-05-30T08:00:00.000Z'));
    try {
      const { id, updatedAt } = await insertLocalLead(consented());
      vi.setSystemTime(new Date('2025-05-30T09:00:00.000Z'));
      const state = createLeadDetailState({
        selectedLead: () => ({ ...lead({ id, phone: '+47 1', gdprConsentAt: 'x' }) }),
        hideDays: () => 7,
        leadById: () => undefined,
        reloadLead: async () => undefined,
      });
      expect(await state.addFollowup(' sms ', '2025-06-02')).toBe(true);
      const rows = await host.select<Record<string, unknown>>(
        'SELECT channel, due_at, note, created_at, updated_at FROM lead_followups WHERE lead_id = $1',
        [id],
      );
      expect(rows).toEqual([
        {
          channel: 'sms',
          due_at: '2025-06-02T10:00:00.000Z',
          note: null,
          created_at: '2025-05-30T09:00:00.000Z',
          updated_at: '2025-05-30T09:00:00.000Z',
        },
      ]);
      const stored = await getLocalLead(id);
      expect(stored?.nextFollowupDueAt).toBe('2025-06-02T10:00:00.000Z');
      expect(stored?.updatedAt).not.toBe(updatedAt);
      expect(state.followups.value.map((f) => f.dueAt)).toEqual(['2025-06-02T10:00:00.000Z']);
      // No history entry for follow-ups.
      expect(state.history.value.map((entry) => entry.type)).toEqual(['lead_created']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stores an empty channel as e-mail and an empty note as such', async () => {
    const { id } = await insertLocalLead(consented());
    await addLeadFollowup(id, { channel: '  ', dueAtIso: daysFromNow(1), note: ' hi ' }, 0);
    expect(
      await host.select('SELECT channel, note FROM lead_followups WHERE lead_id = $1', [id]),
    ).toEqual([{ channel: 'email', note: 'hi' }]);
  });

  describe('the detail column state', () => {
    async function stateFor(input: LeadInput) {
      const stored = await insertLocalLead(input);
      const reloadLead = vi.fn(async (_id: string) => undefined);
      const state = createLeadDetailState({
        selectedLead: () => stored,
        hideDays: () => 7,
        leadById: () => undefined,
        reloadLead,
      });
      return { stored, state, reloadLead };
    }
    const followupCount = async (id: string) =>
      (await host.select('SELECT id FROM lead_followups WHERE lead_id = $1', [id])).length;

    it.each([
      [
        'a consumer without consent',
        consented({ gdprConsentAt: null }),
        'phone',
        'Register GDPR consent before adding a follow-up for consumer or legacy profiles.',
      ],
      [
        'a legacy lead without consent',
        consented({ gdprConsentAt: null, leadProfile: 'simple' }),
        'phone',
        'Register GDPR consent before adding a follow-up for consumer or legacy profiles.',
      ],
      [
        'a channel the lead has no data for',
        consented(),
        'email',
        'This channel is not available for this lead (check profile and contact fields).',
      ],
      [
        'an unknown channel',
        consented(),
        'pigeon',
        'This channel is not available for this lead (check profile and contact fields).',
      ],
    ])('refuses %s and writes nothing', async (_name, input, channel, message) => {
      const { stored, state } = await stateFor(input);
      expect(await state.addFollowup(channel, '2025-06-02')).toBe(false);
      expect(state.detailError.value).toBe(message);
      expect(await followupCount(stored.id)).toBe(0);
    });

    it('adds for a business lead without consent, and ignores an empty date', async () => {
      const { stored, state, reloadLead } = await stateFor(
        consented({ leadProfile: 'b2b', gdprConsentAt: null }),
      );
      expect(await state.addFollowup('teams', '  ')).toBe(false);
      expect(await followupCount(stored.id)).toBe(0);
      expect(await state.addFollowup('teams', '2099-01-05')).toBe(true);
      expect(await followupCount(stored.id)).toBe(1);
      expect(state.detailError.value).toBeNull();
      expect(state.savingFollowup.value).toBe(false);
      // The new follow-up moved the lead's next follow-up: that lead alone is read again.
      expect(reloadLead.mock.calls).toEqual([[stored.id]]);
    });

    it('lets only the latest of quick selection changes set the lists', async () => {
      const first = await insertLocalLead(consented({ firstName: 'First' }));
      const second = await insertLocalLead(consented({ firstName: 'Second' }));
      let selected: Lead | null = first;
      const reloadLead = vi.fn(async () => undefined);
      const state = createLeadDetailState({
        selectedLead: () => selected,
        hideDays: () => 7,
        leadById: () => undefined,
        reloadLead,
      });
      const loads = [state.loadLeadDetail()];
      selected = second;
      loads.push(state.loadLeadDetail());
      expect(state.loading.value).toBe(true);
      await Promise.all(loads);
      expect(state.history.value.map((entry) => entry.body)).toEqual(['Second Lee']);
      expect(state.loading.value).toBe(false);
      // Loading a lead without follow-ups changes nothing, so nothing is read again.
      expect(reloadLead).not.toHaveBeenCalled();

      // Deselecting while loads run: the empty state stands.
      selected = first;
      const running = state.loadLeadDetail();
      selected = null;
      await state.loadLeadDetail();
      await running;
      expect(state.history.value).toEqual([]);
      expect(state.followups.value).toEqual([]);
      expect(state.loading.value).toBe(false);
      expect(reloadLead).not.toHaveBeenCalled();
    });

    it('shows the failure of a load as the detail error, cleared by the next load', async () => {
      const { stored } = await stateFor(consented());
      await addLeadFollowup(stored.id, { channel: 'phone', dueAtIso: daysFromNow(2) }, 7);
      await host.execute('UPDATE leads SET next_followup_due_at = NULL WHERE id = $1', [stored.id]);
      let fail = true;
      const state = createLeadDetailState({
        selectedLead: () => stored,
        hideDays: () => 7,
        leadById: () => undefined,
        reloadLead: async () => {
          if (fail) throw new Error('reading the lead broke');
        },
      });
      await state.loadLeadDetail();
      expect(state.detailError.value).toBe('reading the lead broke');
      expect(state.loading.value).toBe(false);
      fail = false;
      await state.loadLeadDetail();
      expect(state.detailError.value).toBeNull();
    });
  });

  it('keeps a next follow-up saved in the editor until the follow-ups change', async () => {
    const { id } = await insertLocalLead(consented());
    const soon = daysFromNow(2);
    await addLeadFollowup(id, { channel: 'phone', dueAtIso: soon }, 7);
    expect((await getLocalLead(id))?.nextFollowupDueAt).toBe(soon);
    // The user picks another date in the editor; opening the lead again keeps it.
    const chosen = daysFromNow(20);
    await new Promise((resolve) => setTimeout(resolve, 5));
    await updateLocalLead(id, { nextFollowupDueAt: chosen });
    const before = await getLocalLead(id);
    expect(await syncNextFollowupDueAt(id, 7)).toBe(false);
    expect(await getLocalLead(id)).toEqual(before);
    // A follow-up added later decides again.
    await new Promise((resolve) => setTimeout(resolve, 5));
    await addLeadFollowup(id, { channel: 'phone', dueAtIso: daysFromNow(5) }, 7);
    expect((await getLocalLead(id))?.nextFollowupDueAt).toBe(soon);
  });

  it('does not write a lead whose next follow-up is already in step', async () => {
    const { id } = await insertLocalLead(consented());
    await addLeadFollowup(id, { channel: 'phone', dueAtIso: daysFromNow(2) }, 7);
    const before = await getLocalLead(id);
    expect(await syncNextFollowupDueAt(id, 7)).toBe(false);
    expect(await getLocalLead(id)).toEqual(before);
  });
});
