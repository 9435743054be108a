import type { ServerResponse } from 'node:http';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { requestMagicLinkCode, verifyMagicLinkCode } from '@/core/session/cloudApi';
import {
  sendJson,
  startDevCloud,
  startStubApi,
  type DevCloud,
  type StubApi,
} from '../../../tools/dev-cloud/devCloudTesting';
import {
  CONVERT_TO_CONSUMER_PATCH,
  createCloudCompany,
  fetchCloudCompany,
  listCloudLeads,
  updateCloudLead,
} from './cloudLeadsClient';

const TENANT = '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const COMPANY = {
  id: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
  tenantId: TENANT,
  name: 'Ekblad Logistik',
  createdAt: '2025-03-04T11:00:00.000Z',
  updatedAt: '2025-03-04T11:00:00.000Z',
};

describe('cloud leads requests (fixed answers)', () => {
  let stub: StubApi;
  let answer: (res: ServerResponse) => void = () => undefined;
  beforeAll(async () => {
    stub = await startStubApi((_req, res) => answer(res));
  });
  afterEach(() => {
    stub.requests.length = 0;
  });
  afterAll(async () => {
    await stub?.stop();
  });

  it('lists with limit and offset as a form query, after removing trailing slashes', async () => {
    answer = (res) => sendJson(res, 200, { ok: true, data: [], total: 0, limit: 100, offset: 200 });
    expect(
      await listCloudLeads(`${stub.baseUrl}//`, 'tok', TENANT, { limit: 100, offset: 200 }),
    ).toEqual({
      ok: true,
      rows: [],
      total: 0,
    });
    const [request] = stub.requests;
    expect(request.url).toBe('/v1/leads?limit=100&offset=200');
    expect(request.headers).toMatchObject({
      authorization: 'Bearer tok',
      'x-tenant-id': TENANT,
      'content-type': 'application/json',
    });
  });

  it.each([
    [
      'a 403 with the tenant code',
      403,
      { ok: false, error: 'forbidden_tenant' },
      'forbidden_tenant',
    ],
    ['a 500 with an empty object', 500, {}, 'request_failed'],
    ['a 200 without total', 200, { ok: true, data: [], limit: 100, offset: 0 }, 'invalid_response'],
    [
      'a 200 with a fractional total',
      200,
      { ok: true, data: [], total: 1.5, limit: 100, offset: 0 },
      'invalid_response',
    ],
  ])('list: %s', async (_name, status, body, code) => {
    answer = (res) => sendJson(res, status, body);
    expect(await listCloudLeads(stub.baseUrl, 'tok', TENANT, { limit: 100, offset: 0 })).toEqual({
      ok: false,
      error: code,
    });
  });

  it('an HTML error page is an invalid response', async () => {
    answer = (res) => {
      res.writeHead(500, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>Bad gateway</title>');
    };
    expect(await listCloudLeads(stub.baseUrl, 'tok', TENANT, { limit: 100, offset: 0 })).toEqual({
      ok: false,
      error: 'invalid_response',
    });
  });

  it('a company whose website is null is an invalid response', async () => {
    answer = (res) => sendJson(res, 200, { ok: true, data: { ...COMPANY, website: null } });
    expect(await fetchCloudCompany(stub.baseUrl, 'tok', TENANT, COMPANY.id)).toEqual({
      ok: false,
      error: 'invalid_response',
    });
  });

  it('percent-encodes ids in the path', async () => {
    answer = (res) => sendJson(res, 404, { ok: false, error: 'not_found' });
    expect(await fetchCloudCompany(stub.baseUrl, 'tok', TENANT, 'a/b c')).toEqual({
      ok: false,
      error: 'not_found',
    });
    await updateCloudLead(stub.baseUrl, 'tok', TENANT, '../x?y', { firstName: 'A' });
    expect(stub.requests.map((r) => `${r.method} ${r.url}`)).toEqual([
      'GET /v1/companies/a%2Fb%20c',
      'PATCH /v1/leads/..%2Fx%3Fy',
    ]);
  });

  it('needs a base URL', async () => {
    expect(await createCloudCompany('', 'tok', TENANT, 'Acme')).toEqual({
      ok: false,
      error: 'missing_api_base',
    });
    expect(stub.requests).toHaveLength(0);
  });
});

describe('cloud leads requests against the development cloud', () => {
  const OTHER_TENANT = '0d9c8b7a-6f5e-4d3c-9b2a-1f0e9d8c7b6a';
  let cloud: DevCloud;
  let token = '';

  beforeAll(async () => {
    cloud = await startDevCloud({ tenantId: TENANT, email: 'sales@example.com', leads: 30 });
    await cloud.seed({ tenantId: OTHER_TENANT, email: 'other@example.com', leads: 3 });
    const requested = await requestMagicLinkCode(cloud.baseUrl, 'sales@example.com', TENANT);
    if (!requested.ok) throw new Error(requested.error);
    const verified = await verifyMagicLinkCode(cloud.baseUrl, requested.code);
    if (!verified.ok) throw new Error(verified.error);
    token = verified.token;
  });
  afterAll(async () => {
    await cloud?.stop();
  });

  it('pages through the tenant leads', async () => {
    const first = await listCloudLeads(cloud.baseUrl, token, TENANT, { limit: 20, offset: 0 });
    const second = await listCloudLeads(cloud.baseUrl, token, TENANT, { limit: 20, offset: 20 });
    if (!first.ok || !second.ok) throw new Error('list failed');
    expect([first.total, first.rows.length, second.rows.length]).toEqual([30, 20, 10]);
    const ids = new Set([...first.rows, ...second.rows].map((lead) => lead.id));
    expect(ids.size).toBe(30);
    expect(first.rows.every((lead) => lead.tenantId === TENANT)).toBe(true);
  });

  it('creates a company and reads it back', async () => {
    const created = await createCloudCompany(cloud.baseUrl, token, TENANT, 'Nordlys Byggtjänst AB');
    if (!created.ok) throw new Error(created.error);
    expect(created.data.name).toBe('Nordlys Byggtjänst AB');
    const fetched = await fetchCloudCompany(cloud.baseUrl, token, TENANT, created.data.id);
    expect(fetched).toEqual({ ok: true, data: created.data });
  });

  it('sends the conversion to consumer and answers the updated lead', async () => {
    const page = await listCloudLeads(cloud.baseUrl, token, TENANT, { limit: 100, offset: 0 });
    if (!page.ok) throw new Error(page.error);
    const business = page.rows.find((lead) => lead.leadProfile === 'b2b') ?? page.rows[0];
    const updated = await updateCloudLead(
      cloud.baseUrl,
      token,
      TENANT,
      business.id,
      CONVERT_TO_CONSUMER_PATCH,
    );
    if (!updated.ok) throw new Error(updated.error);
    expect(updated.row).toMatchObject({
      id: business.id,
      leadProfile: 'b2c',
      companyId: null,
      primaryContactId: null,
      expectedCloseDate: null,
      expectedValueAmountMinor: null,
      expectedValueCurrency: null,
    });
  });

  it('refuses other tenants and unknown ids', async () => {
    expect(
      await listCloudLeads(cloud.baseUrl, token, OTHER_TENANT, { limit: 1, offset: 0 }),
    ).toEqual({
      ok: false,
      error: 'forbidden_tenant',
    });
    expect(await fetchCloudCompany(cloud.baseUrl, token, TENANT, crypto.randomUUID())).toEqual({
      ok: false,
      error: 'not_found',
    });
    expect(
      await updateCloudLead(cloud.baseUrl, token, TENANT, crypto.randomUUID(), { firstName: 'X' }),
    ).toEqual({
      ok: false,
      error: 'not_found',
    });
    expect(await listCloudLeads(cloud.baseUrl, 'expired', TENANT, { limit: 1, offset: 0 })).toEqual(
      {
        ok: false,
        error: 'unauthorized',
      },
    );
  });
});
