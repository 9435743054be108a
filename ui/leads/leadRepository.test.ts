import { beforeEach, describe, expect, it } from 'vitest';
import { setBridgeTransport, type BridgeTransport } from '@/core/bridge';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { endOfLocalDayIso, type Lead, type LeadInput } from './leadModel';
import {
  appendLeadHistory,
  convertLeadProfile,
  deleteLocalLead,
  fetchRecentLeads,
  getLocalLead,
  insertLocalLead,
  listLocalLeads,
  previewProfileConversion,
  updateLocalLead,
  type LeadListFilter,
} from './leadRepository';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const TIMESTAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const CONSENT = '2025-01-02T10:00:00.000Z';

const consumer = (extra: Partial<LeadInput> = {}): LeadInput => ({
  firstName: 'Ann',
  lastName: 'Lee',
  email: 'anna.lee@example.com',
  phone: '+47 555 01 234',
  status: 'open',
  visibility: 'private',
  leadProfile: 'b2c',
  gdprConsentAt: CONSENT,
  ...extra,
});

describe('in browser preview', () => {
  it('lists nothing and refuses single reads and writes', async () => {
    await expect(listLocalLeads({ search: 'x' })).resolves.toEqual([]);
    await expect(fetchRecentLeads(5)).resolves.toEqual([]);
    for (const call of [
      () => getLocalLead('x'),
      () => insertLocalLead(consumer()),
      () => updateLocalLead('x', { firstName: 'B' }),
      () => deleteLocalLead('x'),
      () => convertLeadProfile('x', 'b2b', true),
      () => appendLeadHistory('x', 'note', 'hi'),
    ]) {
      await expect(call()).rejects.toThrow('NO_LOCAL_DB');
    }
  });
});

describe('local leads over quorvel-host', () => {
  const host = useQuorvelHost();

  const history = (leadId: string) =>
    host.select<{ type: string; body: string; author_user_id: unknown; happened_at: string }>(
      'SELECT type, body, author_user_id, happened_at, created_at FROM lead_history WHERE lead_id = $1 ORDER BY rowid',
      [leadId],
    );

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
  });

  describe('create', () => {
    it('stores every field, the timestamps and a lead_created entry', async () => {
      const lead = await insertLocalLead(
        consumer({
          leadProfile: 'b2b',
          gdprConsentAt: null,
          companyId: 'c-1',
          companyDisplayName: 'Acme AS',
          leadSource: 'fair',
          nextFollowupDueAt: '2025-06-01T10:00:00.000Z',
          expectedCloseDate: '2025-07-01',
          expectedValueAmountMinor: 150000,
          expectedValueCurrency: 'NOK',
          status: 'qualified',
        }),
      );
      expect(lead.id).toMatch(UUID_V4);
      expect(lead.createdAt).toMatch(TIMESTAMP);
      expect(lead.updatedAt).toBe(lead.createdAt);
      expect(lead).toMatchObject({
        firstName: 'Ann',
        status: 'qualified',
        leadProfile: 'b2b',
        companyId: 'c-1',
        companyDisplayName: 'Acme AS',
        leadSource: 'fair',
        expectedCloseDate: '2025-07-01',
        expectedValueAmountMinor: 150000,
        expectedValueCurrency: 'NOK',
      });
      expect(lead.gdprConsentAt).toBeUndefined();
      expect(await getLocalLead(lead.id)).toEqual(lead);
      const [row] = await host.select<{ t: string }>(
        'SELECT typeof(expected_value_amount_minor) AS t FROM leads WHERE id = $1',
        [lead.id],
      );
      expect(row.t).toBe('integer');
      const entries = await history(lead.id);
      expect(entries).toEqual([
        expect.objectContaining({ type: 'lead_created', body: 'Ann Lee', author_user_id: null }),
      ]);
      expect(entries[0].happened_at).toMatch(TIMESTAMP);
    });

    it('gives a business lead with blank names an empty body and defaults the profile', async () => {
      const company = await insertLocalLead(
        consumer({ firstName: ' ', lastName: '', leadProfile: 'b2b', gdprConsentAt: undefined }),
      );
      expect((await history(company.id))[0].body).toBe('');
      const legacy = await insertLocalLead(consumer({ leadProfile: undefined }));
      expect(legacy.leadProfile).toBe('simple');
    });

    it('leaves nothing behind when the database refuses the row', async () => {
      await expect(insertLocalLead(consumer({ visibility: 'public' as 'team' }))).rejects.toThrow(
        /^error returned from database: \(code: 275\) CHECK constraint failed/,
      );
      await expect(host.select('SELECT id FROM leads')).resolves.toEqual([]);
      await expect(host.select('SELECT id FROM lead_history')).resolves.toEqual([]);
    });
  });

  describe('GDPR hold', () => {
    it.each<[string, Partial<LeadInput>, string]>([
      ['consumer without consent, "won"', { gdprConsentAt: null, status: 'won' }, 'blocked'],
      [
        'legacy without consent, "open"',
        { leadProfile: undefined, gdprConsentAt: undefined },
        'blocked',
      ],
      ['consumer with blank consent', { gdprConsentAt: '  ' }, 'blocked'],
      ['consumer with consent, "blocked"', { status: 'blocked' }, 'open'],
      [
        'business without consent, "blocked"',
        { leadProfile: 'b2b', gdprConsentAt: null, status: 'blocked' },
        'open',
      ],
      ['business, "lost"', { leadProfile: 'b2b', gdprConsentAt: null, status: 'lost' }, 'lost'],
    ])('creates %s as %s', async (_name, extra, status) => {
      const lead = await insertLocalLead(consumer(extra));
      expect(lead.status).toBe(status);
    });

    it('lifts the hold when consent is recorded and sets it when withdrawn', async () => {
      const lead = await insertLocalLead(consumer({ gdprConsentAt: null, status: 'won' }));
      expect(lead.status).toBe('blocked');
      const released = await updateLocalLead(lead.id, {
        gdprConsentAt: CONSENT,
        status: 'blocked',
      });
      expect(released.status).toBe('open');
      const held = await updateLocalLead(lead.id, { gdprConsentAt: null });
      expect(held.status).toBe('blocked');
      expect((await history(lead.id)).map((e) => e.type)).toEqual(['lead_created', 'lead_updated']);
    });
  });

  it('writes a lead with its history entry in one command and one transaction', async () => {
    const writes: string[] = [];
    const inner = host.transport;
    const counting: BridgeTransport = {
      invoke(cmd, args, options) {
        if (cmd === 'plugin:sql|execute') writes.push(String(args.query));
        return inner.invoke(cmd, args, options);
      },
      createChannel: (onMessage) => inner.createChannel(onMessage),
    };
    setBridgeTransport(counting);
    try {
      const lead = await insertLocalLead(consumer());
      await updateLocalLead(lead.id, { firstName: 'Anne' });
      expect(writes).toHaveLength(2);
      // A refused write leaves neither the change nor its entry.
      await expect(
        updateLocalLead(lead.id, { status: 'pending' as Lead['status'] }),
      ).rejects.toThrow();
      expect(writes).toHaveLength(3);
    } finally {
      setBridgeTransport(inner);
    }
    const [stored] = await host.select<{ first_name: string; status: string }>(
      'SELECT first_name, status FROM leads',
    );
    expect(stored).toEqual({ first_name: 'Anne', status: 'open' });
    const entries = await host.select<{ type: string }>(
      'SELECT type FROM lead_history ORDER BY rowid',
    );
    expect(entries.map((entry) => entry.type)).toEqual(['lead_created', 'lead_updated']);
  });

  describe('update', () => {
    it('merges the patch by its field rules and writes one lead_updated entry', async () => {
      const lead = await insertLocalLead(
        consumer({
          leadProfile: 'b2b',
          companyId: 'c-1',
          leadSource: 'web',
          expectedValueAmountMinor: 500,
          expectedValueCurrency: 'EUR',
          nextFollowupDueAt: '2025-06-01T10:00:00.000Z',
        }),
      );
      await new Promise((resolve) => setTimeout(resolve, 5));
      const updated = await updateLocalLead(lead.id, {
        firstName: null,
        lastName: 'Lind',
        email: null,
        phone: undefined,
        companyId: '  c-2  ',
        companyDisplayName: '   ',
        leadSource: null,
        expectedValueCurrency: ' nok ',
        nextFollowupDueAt: null,
        disqualificationReason: 'price',
      });
      expect(updated).toMatchObject({
        id: lead.id,
        firstName: 'Ann',
        lastName: 'Lind',
        email: null,
        phone: '+47 555 01 234',
        companyId: 'c-2',
        expectedValueAmountMinor: 500,
        expectedValueCurrency: 'NOK',
        disqualificationReason: 'price',
        createdAt: lead.createdAt,
      });
      for (const cleared of ['companyDisplayName', 'leadSource', 'nextFollowupDueAt'] as const) {
        expect(updated[cleared]).toBeUndefined();
      }
      expect(updated.updatedAt > lead.updatedAt).toBe(true);
      expect((await history(lead.id)).map((e) => [e.type, e.body])).toEqual([
        ['lead_created', 'Ann Lee'],
        ['lead_updated', ''],
      ]);
      const emptied = await updateLocalLead(lead.id, { expectedValueCurrency: '' });
      expect(emptied.expectedValueCurrency).toBeUndefined();
    });

    it('writes no history entry for a consent-only patch', async () => {
      const lead = await insertLocalLead(consumer());
      await updateLocalLead(lead.id, { gdprConsentAt: '2025-05-05T05:05:05.000Z' });
      await updateLocalLead(lead.id, { gdprConsentAt: CONSENT, status: undefined });
      expect((await history(lead.id)).map((e) => e.type)).toEqual(['lead_created']);
      await updateLocalLead(lead.id, {});
      expect((await history(lead.id)).map((e) => e.type)).toEqual(['lead_created', 'lead_updated']);
    });

    it('fails for an unknown id and changes nothing', async () => {
      await expect(updateLocalLead('missing', { firstName: 'X' })).rejects.toThrow(
        'LEAD_NOT_FOUND',
      );
      await expect(host.select('SELECT id FROM lead_history')).resolves.toEqual([]);
    });
  });

  describe('delete', () => {
    it('removes the lead with its history and follow-ups, once', async () => {
      const lead = await insertLocalLead(consumer());
      const other = await insertLocalLead(consumer({ firstName: 'Bo' }));
      await host.execute(
        "INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) VALUES ('f1', $1, 'call', $2, NULL, $2, $2)",
        [lead.id, CONSENT],
      );
      await appendLeadHistory(lead.id, '  ', 'free note');
      expect((await history(lead.id)).map((e) => e.type)).toEqual(['lead_created', 'note']);
      await deleteLocalLead(lead.id);
      await expect(getLocalLead(lead.id)).resolves.toBeNull();
      await expect(host.select('SELECT id FROM lead_followups')).resolves.toEqual([]);
      await expect(history(lead.id)).resolves.toEqual([]);
      await expect(history(other.id)).resolves.toHaveLength(1);
      await expect(deleteLocalLead(lead.id)).rejects.toThrow('LEAD_NOT_FOUND');
    });
  });

  describe('profile conversion', () => {
    const businessInput = consumer({
      leadProfile: 'b2b',
      gdprConsentAt: null,
      status: 'qualified',
      companyId: 'c-1',
      companyDisplayName: 'Acme AS',
      primaryContactId: 'p-1',
      expectedCloseDate: '2025-09-01',
      expectedValueAmountMinor: 990000,
      expectedValueCurrency: 'NOK',
    });

    it('previews the fields that a move to consumer clears', async () => {
      const lead = await insertLocalLead(businessInput);
      expect(previewProfileConversion(lead, 'b2c').fieldsToBeCleared).toEqual([
        'companyId',
        'primaryContactId',
        'expectedCloseDate',
        'expectedValueAmountMinor',
        'expectedValueCurrency',
      ]);
      expect(previewProfileConversion(lead, 'b2b').fieldsToBeCleared).toEqual([]);
      const zero = { ...lead, expectedValueAmountMinor: 0, companyId: undefined } as Lead;
      expect(previewProfileConversion(zero, 'b2c').fieldsToBeCleared).toContain(
        'expectedValueAmountMinor',
      );
    });

    it('needs confirmation before clearing business fields', async () => {
      const lead = await insertLocalLead(businessInput);
      await expect(convertLeadProfile(lead.id, 'b2c')).rejects.toThrow('confirm_clear_required');
      expect(await getLocalLead(lead.id)).toEqual(lead);
      expect(await history(lead.id)).toHaveLength(1);
    });

    it('clears the business fields and applies the hold when confirmed', async () => {
      const lead = await insertLocalLead(businessInput);
      const converted = await convertLeadProfile(lead.id, 'b2c', true);
      expect(converted).toMatchObject({ leadProfile: 'b2c', status: 'blocked', firstName: 'Ann' });
      for (const field of [
        'companyId',
        'companyDisplayName',
        'primaryContactId',
        'expectedCloseDate',
        'expectedValueAmountMinor',
        'expectedValueCurrency',
      ] as const) {
        expect(converted[field]).toBeUndefined();
      }
      const entries = await history(lead.id);
      expect(entries.map((e) => [e.type, e.body])).toEqual([
        ['lead_created', 'Ann Lee'],
        ['profile_changed', 'b2b->b2c'],
        ['lead_updated', ''],
      ]);
    });

    it('keeps the status of a consenting lead and writes one entry', async () => {
      const lead = await insertLocalLead(consumer({ leadProfile: 'b2b', status: 'won' }));
      const converted = await convertLeadProfile(lead.id, 'b2c');
      expect(converted.status).toBe('won');
      expect((await history(lead.id)).map((e) => e.body)).toEqual(['Ann Lee', 'b2b->b2c']);
    });

    it('releases a blocked legacy lead when it becomes a business lead', async () => {
      const lead = await insertLocalLead(consumer({ leadProfile: 'simple', gdprConsentAt: null }));
      expect(lead.status).toBe('blocked');
      const converted = await convertLeadProfile(lead.id, 'b2b');
      expect(converted).toMatchObject({ leadProfile: 'b2b', status: 'open', email: lead.email });
      expect((await history(lead.id)).map((e) => [e.type, e.body])).toEqual([
        ['lead_created', 'Ann Lee'],
        ['profile_changed', 'simple->b2b'],
        ['lead_updated', ''],
      ]);
    });

    it('fails for an unknown id', async () => {
      await expect(convertLeadProfile('missing', 'b2b', true)).rejects.toThrow('LEAD_NOT_FOUND');
    });
  });

  describe('reading stored rows', () => {
    it('reads odd values by the reading rules', async () => {
      await host.execute(
        `INSERT INTO leads (id, first_name, last_name, email, phone, status, visibility, created_at, updated_at,
           lead_profile, company_id, expected_value_amount_minor, expected_value_currency)
         VALUES ('odd', 'A', 'B', '', '   ', 'open', 'team', 'c', 'u', 'enterprise', '  ', 'lots', '')`,
      );
      await host.execute(
        `INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at, expected_value_amount_minor)
         VALUES ('num', 'A', 'B', 'open', 'team', 'c', 'u', '1500')`,
      );
      const odd = (await getLocalLead('odd'))!;
      expect(odd).toMatchObject({ email: null, phone: '   ', leadProfile: 'simple' });
      expect(odd.companyId).toBeUndefined();
      expect(odd.expectedValueAmountMinor).toBeUndefined();
      expect(odd.expectedValueCurrency).toBeUndefined();
      expect((await getLocalLead('num'))!.expectedValueAmountMinor).toBe(1500);
      await expect(getLocalLead('none')).resolves.toBeNull();
    });
  });

  describe('recent leads', () => {
    it.each([
      [0, 1],
      [80, 50],
      [3.7, 3],
      [5, 5],
      [Number.NaN, 1],
    ])('limit %d gives %d leads, newest first', async (limit, count) => {
      await host.execute(
        `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
         INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at, lead_profile)
         SELECT 'r' || i, 'F' || i, 'L', 'open', 'private', '2025-01-01T00:00:00.000Z',
                printf('2025-03-01T00:%02d:00.000Z', i - 1), 'b2c' FROM n`,
      );
      const leads = await fetchRecentLeads(limit);
      expect(leads.map((l) => l.id)).toEqual(Array.from({ length: count }, (_, k) => `r${60 - k}`));
    });
  });

  describe('filtered list', () => {
    const insertRow = (row: Record<string, unknown>) => {
      const full: Record<string, unknown> = {
        email: null,
        phone: null,
        status: 'open',
        visibility: 'private',
        lead_profile: 'b2c',
        created_at: '2025-01-01T00:00:00.000Z',
        updated_at: '2025-01-01T00:00:00.000Z',
        next_followup_due_at: null,
        company_display_name: null,
        ...row,
      };
      const columns = Object.keys(full);
      return host.execute(
        `INSERT INTO leads (${columns.join(', ')}) VALUES (${columns.map((_, i) => `$${i + 1}`).join(', ')})`,
        Object.values(full),
      );
    };
    const ids = async (filter: LeadListFilter) => (await listLocalLeads(filter)).map((l) => l.id);

    describe('by field', () => {
      beforeEach(async () => {
        await insertRow({
          id: 'zoe',
          first_name: 'Zoe',
          last_name: 'Berg',
          email: 'anna@example.com',
          updated_at: '2025-01-03T00:00:00.000Z',
        });
        await insertRow({
          id: 'ann',
          first_name: 'Ann',
          last_name: 'Lee',
          lead_profile: 'simple',
          phone: '555 0101',
          visibility: 'team',
          status: 'qualified',
          updated_at: '2025-01-05T00:00:00.000Z',
        });
        await insertRow({
          id: 'acme',
          first_name: 'Acme',
          last_name: '',
          lead_profile: 'b2b',
          email: '  ',
          phone: ' ',
          visibility: 'team',
          status: 'won',
          company_display_name: 'Ann Lee Holdings',
          updated_at: '2025-01-04T00:00:00.000Z',
        });
        await insertRow({
          id: 'annika',
          first_name: 'ANNIKA',
          last_name: 'Holm',
          lead_profile: 'b2b',
          email: 'holm@example.com',
          next_followup_due_at: '2025-02-01T00:00:00.000Z',
          updated_at: '2025-01-01T00:00:00.000Z',
        });
        await insertRow({
          id: 'ase',
          first_name: 'Åse',
          last_name: 'Dahl',
          phone: '+47 22',
          next_followup_due_at: '2025-01-15T00:00:00.000Z',
          updated_at: '2025-01-02T00:00:00.000Z',
        });
      });

      it.each<[string, LeadListFilter, string[]]>([
        ['everything, in list order', {}, ['ase', 'annika', 'ann', 'acme', 'zoe']],
        ['quick filter all', { quickFilter: 'all' }, ['ase', 'annika', 'ann', 'acme', 'zoe']],
        [
          'unknown quick filter',
          { quickFilter: 'vip' as 'all' },
          ['ase', 'annika', 'ann', 'acme', 'zoe'],
        ],
        ['consumers include legacy', { quickFilter: 'b2c' }, ['ase', 'ann', 'zoe']],
        ['business', { quickFilter: 'b2b' }, ['annika', 'acme']],
        ['with e-mail', { quickFilter: 'email' }, ['annika', 'zoe']],
        ['with phone', { quickFilter: 'phone' }, ['ase', 'ann']],
        ['status', { status: 'won' }, ['acme']],
        ['visibility', { visibility: 'team' }, ['ann', 'acme']],
        [
          'status and visibility',
          { status: 'open', visibility: 'private' },
          ['ase', 'annika', 'zoe'],
        ],
        [
          'search ANN (names and e-mail, ASCII case folding)',
          { search: 'ANN' },
          ['annika', 'ann', 'zoe'],
        ],
        ['search Ann Lee', { search: 'Ann Lee' }, ['ann']],
        ['search of blanks', { search: '   ' }, ['ase', 'annika', 'ann', 'acme', 'zoe']],
        ['search by phone', { search: '0101' }, ['ann']],
        ['search is not a pattern', { search: "%' OR 1=1 --" }, []],
        ['search with a percent sign', { search: '%' }, []],
        ['non-ASCII letters are not folded', { search: 'åse' }, []],
        ['ASCII letters beside them are', { search: 'ÅSE' }, ['ase']],
        ['search with quick filter', { search: 'ann', quickFilter: 'b2b' }, ['annika']],
      ])('%s', async (_name, filter, expected) => {
        expect(await ids(filter)).toEqual(expected);
      });
    });

    describe('follow-ups due today', () => {
      const DAY = 86_400_000;
      beforeEach(async () => {
        const now = Date.now();
        const end = endOfLocalDayIso();
        const ago = (ms: number) => new Date(now - ms).toISOString();
        const rows: Array<[string, string | null]> = [
          ['end-of-today', new Date(Date.parse(end) - 1).toISOString()],
          ['1h', ago(3_600_000)],
          ['12h', ago(12 * 3_600_000)],
          ['2d', ago(2 * DAY)],
          ['6d', ago(6 * DAY)],
          ['8d', ago(8 * DAY)],
          ['3000d', ago(3000 * DAY)],
          ['4000d', ago(4000 * DAY)],
          ['padded', ` ${ago(2 * 3_600_000)} `],
          ['tomorrow', new Date(Date.parse(end) + 1).toISOString()],
          ['junk', 'soon'],
          ['empty', ''],
          ['none', null],
        ];
        for (const [id, due] of rows) {
          await insertRow({ id, first_name: id, last_name: 'X', next_followup_due_at: due });
        }
      });

      const recent = ['end-of-today', '1h', '12h', 'padded'];
      it.each<[string, number | undefined, string[]]>([
        ['0 shows every overdue lead', 0, [...recent, '2d', '6d', '8d', '3000d', '4000d']],
        ['7 hides the eight-day-old one', 7, [...recent, '2d', '6d']],
        ['unset means 7', undefined, [...recent, '2d', '6d']],
        ['0.5 means one day', 0.5, recent],
        ['5000 means 3650 days', 5000, [...recent, '2d', '6d', '8d', '3000d']],
      ])('hide %s', async (_name, hide, expected) => {
        const found = await ids({
          quickFilter: 'followup_today',
          followupListHideDueOlderThanDays: hide,
          followupTodayStartIso: '1900-01-01T00:00:00.000Z',
        });
        expect([...found].sort()).toEqual([...expected].sort());
      });

      it('orders by due time, then leads without a follow-up by update', async () => {
        const found = await ids({});
        expect(found.slice(0, 4)).toEqual(['empty', 'padded', '4000d', '3000d']);
        expect(found.at(-1)).toBe('none');
        expect(found).toHaveLength(13);
      });
    });
  });
});
