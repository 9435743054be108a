import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { requestMagicLinkCode, verifyMagicLinkCode } from '@/core/session/cloudApi';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  sendJson,
  startDevCloud,
  startStubApi,
  type DevCloud,
  type StubApi,
} from '../../../tools/dev-cloud/devCloudTesting';
import type { CloudLead } from './cloudLeadSchema';
import { pullCloudLeads, upsertLocalLeadFromCloud } from './cloudLeadSync';

const TENANT = '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const OWNER = '0d9c8b7a-6f5e-4d3c-9b2a-1f0e9d8c7b6a';
const CONSENT = '2025-02-01T09:00:00.000Z';

function leadId(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

function cloudLead(n: number, extra: Partial<CloudLead> = {}): CloudLead {
  return {
    id: leadId(n),
    tenantId: TENANT,
    ownerUserId: OWNER,
    firstName: `First${n}`,
    lastName: `Last${n}`,
    leadProfile: 'b2b',
    status: 'open',
    visibility: 'team',
    createdAt: `2025-01-01T00:00:${String(n % 60).padStart(2, '0')}.000Z`,
    updatedAt: '2025-03-01T12:00:00.000Z',
    ...extra,
  };
}

/** Serves `leads` as the paged list; `pageLength` shortens pages, `total` overrides the count. */
interface Catalogue {
  leads: unknown[];
  total?: number;
  pageLength?: number;
  failAtOffset?: number;
}

function serveCatalogue(catalogue: () => Catalogue) {
  return startStubApi((req, res) => {
    const url = new URL(req.url ?? '/', 'http://stub');
    const limit = Number(url.searchParams.get('limit'));
    const offset = Number(url.searchParams.get('offset'));
    const c = catalogue();
    if (c.failAtOffset === offset) {
      sendJson(res, 403, { ok: false, error: 'forbidden_tenant' });
      return;
    }
    const data = c.leads.slice(offset, offset + Math.min(limit, c.pageLength ?? limit));
    sendJson(res, 200, { ok: true, data, total: c.total ?? c.leads.length, limit, offset });
  });
}

function offsetsOf(stub: StubApi): number[] {
  return stub.requests.map((r) => Number(new URL(r.url, 'http://stub').searchParams.get('offset')));
}

describe('pull pages', () => {
  let stub: StubApi;
  let catalogue: Catalogue = { leads: [] };
  beforeAll(async () => {
    stub = await serveCatalogue(() => catalogue);
  });
  beforeEach(() => {
    stub.requests.length = 0;
  });
  afterAll(async () => {
    await stub?.stop();
  });

  const many = (count: number) => Array.from({ length: count }, (_, i) => cloudLead(i + 1));

  it.each([
    ['total 250 takes offsets 0, 100 and 200', { leads: many(250) }, [0, 100, 200]],
    ['an empty first page stops at once', { leads: [], total: 40 }, [0]],
    [
      'a short page still advances the offset by 100',
      { leads: many(250), pageLength: 60 },
      [0, 100, 200],
    ],
    ['a page reaching the total ends the pull', { leads: many(100) }, [0]],
  ])('%s', async (_name, served, offsets) => {
    catalogue = served;
    expect(await pullCloudLeads(stub.baseUrl, 'tok', TENANT)).toEqual({ ok: true });
    expect(offsetsOf(stub)).toEqual(offsets);
    expect(
      stub.requests.every((r) => new URL(r.url, 'http://stub').searchParams.get('limit') === '100'),
    ).toBe(true);
  });

  it('stops at the first failed page with its code', async () => {
    catalogue = { leads: many(250), failAtOffset: 100 };
    expect(await pullCloudLeads(stub.baseUrl, 'tok', TENANT)).toEqual({
      ok: false,
      error: 'forbidden_tenant',
    });
    expect(offsetsOf(stub)).toEqual([0, 100]);
  });

  it('needs a base URL', async () => {
    expect(await pullCloudLeads(' / ', 'tok', TENANT)).toEqual({
      ok: false,
      error: 'missing_api_base',
    });
    expect(stub.requests).toHaveLength(0);
  });
});

describe('pull into the local database', () => {
  const host = useQuorvelHost();
  let stub: StubApi;
  let catalogue: Catalogue = { leads: [] };

  const localRow = async (id: string) =>
    (await host.select('SELECT * FROM leads WHERE id = $1', [id]))[0] as
      Record<string, unknown> | undefined;

  beforeAll(async () => {
    stub = await serveCatalogue(() => catalogue);
  });
  beforeEach(async () => {
    stub.requests.length = 0;
    await host.execute('DELETE FROM leads');
  });
  afterAll(async () => {
    await stub?.stop();
  });

  it('inserts a new cloud lead with the cloud times and NULL for absent fields', async () => {
    await upsertLocalLeadFromCloud(
      cloudLead(1, {
        email: '  anna@example.org ',
        phone: '   ',
        companyId: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
        expectedValueAmountMinor: 1250000,
        expectedValueCurrency: 'SEK',
        leadSource: null,
      }),
    );
    expect(await localRow(leadId(1))).toMatchObject({
      first_name: 'First1',
      email: 'anna@example.org',
      phone: null,
      status: 'open',
      visibility: 'team',
      lead_profile: 'b2b',
      company_id: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
      primary_contact_id: null,
      lead_source: null,
      expected_value_amount_minor: 1250000,
      expected_value_currency: 'SEK',
      gdpr_consent_at: null,
      company_display_name: null,
      created_at: '2025-01-01T00:00:01.000Z',
      updated_at: '2025-03-01T12:00:00.000Z',
    });
  });

  it('keeps local creation time, consent and company name; takes everything else from the cloud', async () => {
    await upsertLocalLeadFromCloud(cloudLead(2, { leadProfile: 'b2b' }));
    await host.execute(
      "UPDATE leads SET first_name = 'Edited', company_display_name = 'Ekblad Logistik', created_at = $1, gdpr_consent_at = $2 WHERE id = $3",
      ['2024-12-24T08:00:00.000Z', CONSENT, leadId(2)],
    );
    await upsertLocalLeadFromCloud(cloudLead(2, { updatedAt: '2025-04-01T00:00:00.000Z' }));
    expect(await localRow(leadId(2))).toMatchObject({
      first_name: 'First2',
      company_display_name: 'Ekblad Logistik',
      created_at: '2024-12-24T08:00:00.000Z',
      updated_at: '2025-04-01T00:00:00.000Z',
      gdpr_consent_at: CONSENT,
    });
    const history = await host.select('SELECT id FROM lead_history WHERE lead_id = $1', [
      leadId(2),
    ]);
    expect(history).toHaveLength(0);
  });

  it('holds a consumer without local consent and keeps consent recorded later across pulls', async () => {
    catalogue = { leads: [cloudLead(3, { leadProfile: 'b2c', status: 'won' })] };
    expect(await pullCloudLeads(stub.baseUrl, 'tok', TENANT)).toEqual({ ok: true });
    expect(await localRow(leadId(3))).toMatchObject({ status: 'blocked', gdpr_consent_at: null });

    await host.execute('UPDATE leads SET gdpr_consent_at = $1 WHERE id = $2', [CONSENT, leadId(3)]);
    await pullCloudLeads(stub.baseUrl, 'tok', TENANT);
    expect(await localRow(leadId(3))).toMatchObject({ status: 'won', gdpr_consent_at: CONSENT });

    catalogue = { leads: [cloudLead(3, { leadProfile: 'b2c', status: 'blocked' })] };
    await pullCloudLeads(stub.baseUrl, 'tok', TENANT);
    expect(await localRow(leadId(3))).toMatchObject({ status: 'open', gdpr_consent_at: CONSENT });
  });

  it('skips leads with a status or visibility unknown here and goes on with the next', async () => {
    await upsertLocalLeadFromCloud(cloudLead(5, { firstName: 'Before' }));
    catalogue = {
      leads: [
        cloudLead(4, { status: 'pending' }),
        cloudLead(5, { status: 'pending', firstName: 'After' }),
        cloudLead(6, { visibility: 'tenant' }),
        cloudLead(7),
      ],
    };
    expect(await pullCloudLeads(stub.baseUrl, 'tok', TENANT)).toEqual({ ok: true });
    const rows = await host.select<{ id: string; first_name: string }>(
      'SELECT id, first_name FROM leads ORDER BY id',
    );
    expect(rows).toEqual([
      { id: leadId(5), first_name: 'Before' },
      { id: leadId(7), first_name: 'First7' },
    ]);
  });

  it('a page with one broken lead is rejected whole and ends the pull; earlier pages stay', async () => {
    const leads: unknown[] = Array.from({ length: 150 }, (_, i) => cloudLead(i + 1));
    leads[120] = { ...cloudLead(121), id: 'lead-121' };
    catalogue = { leads };
    expect(await pullCloudLeads(stub.baseUrl, 'tok', TENANT)).toEqual({
      ok: false,
      error: 'invalid_response',
    });
    expect(offsetsOf(stub)).toEqual([0, 100]);
    const [{ count }] = await host.select<{ count: number }>('SELECT count(*) AS count FROM leads');
    expect(count).toBe(100);
  });

  it('a failing local write ends the pull with the bridge error', async () => {
    catalogue = { leads: [cloudLead(8)] };
    await host.invoke('plugin:sql|close', { db: 'sqlite:tradewisp.db' });
    await expect(pullCloudLeads(stub.baseUrl, 'tok', TENANT)).rejects.toThrow();
    // Reloading the database lets later statements of this file work again.
    await host.invoke('plugin:sql|load', { db: 'sqlite:tradewisp.db' });
  });
});

describe('pull from the development cloud', () => {
  const host = useQuorvelHost();
  let cloud: DevCloud;
  let token = '';

  beforeAll(async () => {
    cloud = await startDevCloud({ tenantId: TENANT, email: 'sales@example.com', leads: 250 });
    const requested = await requestMagicLinkCode(cloud.baseUrl, 'sales@example.com', TENANT);
    if (!requested.ok) throw new Error(requested.error);
    const verified = await verifyMagicLinkCode(cloud.baseUrl, requested.code);
    if (!verified.ok) throw new Error(verified.error);
    token = verified.token;
  });
  afterAll(async () => {
    await cloud?.stop();
  });

  it('copies all 250 leads of the tenant, holding consumers without consent', async () => {
    expect(await pullCloudLeads(`${cloud.baseUrl}//`, token, TENANT)).toEqual({ ok: true });
    const rows = await host.select<{ lead_profile: string; status: string; created_at: string }>(
      'SELECT lead_profile, status, created_at FROM leads',
    );
    expect(rows).toHaveLength(250);
    for (const row of rows) {
      if (row.lead_profile === 'b2b') expect(row.status).not.toBe('blocked');
      else expect(row.status).toBe('blocked');
    }
  });

  it('a lead that the cloud marks pending is skipped', async () => {
    const [row] = await host.select<{ id: string }>(
      "SELECT id FROM leads WHERE first_name != '' LIMIT 1",
    );
    const response = await fetch(`${cloud.baseUrl}/v1/leads/${row.id}`, {
      method: 'PATCH',
      headers: {
        Authorization: `Bearer ${token}`,
        'X-Tenant-ID': TENANT,
        'Content-Type': 'application/json',
      },
      body: JSON.stringify({ status: 'pending', firstName: 'Renamed' }),
    });
    expect(response.status).toBe(200);
    expect(await pullCloudLeads(cloud.baseUrl, token, TENANT)).toEqual({ ok: true });
    const [after] = await host.select<{ first_name: string }>(
      'SELECT first_name FROM leads WHERE id = $1',
      [row.id],
    );
    expect(after.first_name).not.toBe('Renamed');
  });
});
