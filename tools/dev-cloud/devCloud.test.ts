// @vitest-environment node
// The development cloud server itself, spoken to without a browser (no CORS enforcement).
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDevCloud, type DevCloud } from './devCloudTesting';

const TENANT = '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const EMAIL = 'sales@example.com';

let cloud: DevCloud;
let token = '';
let code = '';

async function call(
  method: string,
  route: string,
  options: { body?: string; headers?: Record<string, string>; auth?: boolean } = {},
): Promise<{ status: number; body: unknown; headers: Headers }> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.auth)
    Object.assign(headers, { Authorization: `Bearer ${token}`, 'X-Tenant-ID': TENANT });
  const response = await fetch(cloud.baseUrl + route, { method, headers, body: options.body });
  const text = await response.text();
  let body: unknown = text;
  try {
    body = JSON.parse(text);
  } catch {
    // kept as text
  }
  return { status: response.status, body, headers: response.headers };
}

beforeAll(async () => {
  cloud = await startDevCloud({ tenantId: TENANT, email: EMAIL, leads: 12 });
  const requested = await call('POST', '/v1/auth/magic-link/request', {
    body: JSON.stringify({ email: 'SALES@example.com', tenantId: TENANT.toUpperCase() }),
  });
  code = (requested.body as { code: string }).code;
  const verified = await call('POST', '/v1/auth/magic-link/verify', {
    body: JSON.stringify({ code }),
  });
  token = (verified.body as { token: string }).token;
});

afterAll(async () => {
  await cloud?.stop();
});

describe('requests the server refuses', () => {
  it.each([
    [
      'malformed JSON',
      'POST',
      '/v1/auth/magic-link/verify',
      '{"code":',
      false,
      400,
      'invalid_json',
    ],
    [
      'a JSON array body',
      'POST',
      '/v1/auth/magic-link/request',
      '[]',
      false,
      400,
      'invalid_request',
    ],
    [
      'a tenant id that is no UUID',
      'POST',
      '/v1/auth/magic-link/request',
      '{"email":"a@b.c","tenantId":"acme"}',
      false,
      400,
      'invalid_request',
    ],
    [
      'a code that is not text',
      'POST',
      '/v1/auth/magic-link/verify',
      '{"code":12}',
      false,
      400,
      'invalid_request',
    ],
    [
      'malformed JSON on an authenticated route',
      'PATCH',
      '/v1/leads/x',
      '{',
      true,
      400,
      'invalid_json',
    ],
    [
      'an unknown lead member',
      'PATCH',
      `/v1/leads/${TENANT}`,
      '{"tenantId":"x"}',
      true,
      400,
      'invalid_request',
    ],
    [
      'a fractional amount',
      'PATCH',
      `/v1/leads/${TENANT}`,
      '{"expectedValueAmountMinor":1.5}',
      true,
      400,
      'invalid_request',
    ],
    [
      'a company without a name',
      'POST',
      '/v1/companies',
      '{"name":"  "}',
      true,
      400,
      'missing_required_fields',
    ],
    [
      'a negative offset',
      'GET',
      '/v1/leads?limit=10&offset=-1',
      undefined,
      true,
      400,
      'invalid_query',
    ],
    [
      'a limit that is no number',
      'GET',
      '/v1/leads?limit=ten',
      undefined,
      true,
      400,
      'invalid_query',
    ],
    ['an unknown route', 'GET', '/v2/anything', undefined, false, 404, 'not_found'],
    ['no bearer token', 'GET', '/v1/leads', undefined, false, 401, 'unauthorized'],
  ])('%s', async (_name, method, route, body, auth, status, error) => {
    const answer = await call(method, route, {
      body,
      auth,
      headers: { 'Content-Type': 'application/json' },
    });
    expect(answer.status).toBe(status);
    expect(answer.body).toEqual({ ok: false, error });
  });
});

describe('sign-in', () => {
  it('matches e-mail and tenant without regard to case, and a code works once', async () => {
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    const again = await call('POST', '/v1/auth/magic-link/verify', {
      body: JSON.stringify({ code }),
    });
    expect(again).toMatchObject({ status: 400, body: { ok: false, error: 'code_not_found' } });
  });

  it('keeps tokens and codes out of its files and its log', async () => {
    const dir = path.dirname(cloud.dataFile);
    const stored = readdirSync(dir)
      .map((name) => readFileSync(path.join(dir, name)).toString('latin1'))
      .join('\n');
    expect(stored).toContain(EMAIL);
    expect(stored).not.toContain(token);
    expect(stored).not.toContain(code);
    expect(cloud.log()).toContain('POST /v1/auth/magic-link/verify 200');
    expect(cloud.log()).not.toContain(token);
    expect(cloud.log()).not.toContain(code);
  });
});

describe('one-time codes', () => {
  it('expire after their lifetime', async () => {
    const shortLived = await startDevCloud(
      { tenantId: TENANT, email: EMAIL },
      { serverArgs: ['--code-lifetime', '0'] },
    );
    try {
      const post = (route: string, body: unknown) =>
        fetch(shortLived.baseUrl + route, { method: 'POST', body: JSON.stringify(body) });
      const requested = await post('/v1/auth/magic-link/request', {
        email: EMAIL,
        tenantId: TENANT,
      });
      const { code: expired } = (await requested.json()) as { code: string };
      await new Promise((resolve) => setTimeout(resolve, 20));
      const verified = await post('/v1/auth/magic-link/verify', { code: expired });
      expect(verified.status).toBe(400);
      expect(await verified.json()).toEqual({ ok: false, error: 'code_not_found' });
    } finally {
      await shortLived.stop();
    }
  });
});

describe('leads and companies', () => {
  it('answers leads with every listed member and nulls for empty ones', async () => {
    const page = await call('GET', '/v1/leads?limit=5&offset=10', { auth: true });
    expect(page.status).toBe(200);
    const body = page.body as {
      data: Record<string, unknown>[];
      total: number;
      limit: number;
      offset: number;
    };
    expect([body.total, body.limit, body.offset, body.data.length]).toEqual([12, 5, 10, 2]);
    expect(Object.keys(body.data[0]).sort()).toEqual(
      [
        'id',
        'tenantId',
        'ownerUserId',
        'firstName',
        'lastName',
        'email',
        'phone',
        'leadProfile',
        'status',
        'visibility',
        'companyId',
        'primaryContactId',
        'leadSource',
        'disqualificationReason',
        'nextFollowupDueAt',
        'expectedCloseDate',
        'expectedValueAmountMinor',
        'expectedValueCurrency',
        'categoryId',
        'createdAt',
        'updatedAt',
      ].sort(),
    );
  });

  it('leaves out a company website that was never given', async () => {
    const created = await call('POST', '/v1/companies', {
      auth: true,
      body: JSON.stringify({ name: ' Granskog IT ', orgNumber: '556677-8899' }),
    });
    expect(created.status).toBe(201);
    const company = (created.body as { data: Record<string, unknown> }).data;
    expect(company).toMatchObject({
      name: 'Granskog IT',
      orgNumber: '556677-8899',
      tenantId: TENANT,
    });
    expect(company).not.toHaveProperty('website');
  });

  it('updates only the members sent and stamps the update time', async () => {
    const page = await call('GET', '/v1/leads?limit=1&offset=0', { auth: true });
    const lead = (page.body as { data: Record<string, unknown>[] }).data[0];
    const patched = await call('PATCH', `/v1/leads/${String(lead.id).toUpperCase()}`, {
      auth: true,
      body: JSON.stringify({ phone: null, expectedValueAmountMinor: 9007199254740991 }),
    });
    expect(patched.status).toBe(200);
    const updated = (patched.body as { data: Record<string, unknown> }).data;
    expect(updated).toMatchObject({
      ...lead,
      phone: null,
      expectedValueAmountMinor: 9007199254740991,
      updatedAt: expect.any(String),
    });
    expect(String(updated.updatedAt) > String(lead.updatedAt)).toBe(true);
  });
});

describe('CORS', () => {
  it.each([
    ['the desktop shell', 'quorvel://localhost', true],
    ['a loopback page with a port', 'http://localhost:5173', true],
    ['a loopback address', 'http://127.0.0.1:4173', true],
    ['a look-alike host', 'http://localhost.evil.example', false],
    ['a remote site', 'https://example.com', false],
  ])('preflight from %s', async (_name, origin, allowed) => {
    const answer = await call('OPTIONS', '/v1/leads', {
      headers: {
        Origin: origin,
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'authorization,x-tenant-id,content-type',
      },
    });
    if (allowed) {
      expect(answer.status).toBe(204);
      expect(answer.headers.get('access-control-allow-origin')).toBe(origin);
      expect(answer.headers.get('access-control-allow-headers')).toMatch(/X-Tenant-ID/);
    } else {
      expect(answer.status).toBe(403);
      expect(answer.headers.get('access-control-allow-origin')).toBeNull();
    }
  });

  it('error answers carry the CORS header too, so the page can read the code', async () => {
    const answer = await call('GET', '/v1/premium/ping', {
      headers: { Origin: 'http://localhost:5173' },
    });
    expect(answer.status).toBe(401);
    expect(answer.headers.get('access-control-allow-origin')).toBe('http://localhost:5173');
  });
});
