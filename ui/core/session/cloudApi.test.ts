import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  sendJson,
  startDevCloud,
  startStubApi,
  type DevCloud,
  type StubApi,
} from '../../../tools/dev-cloud/devCloudTesting';
import { pingCloudApi, requestMagicLinkCode, verifyMagicLinkCode } from './cloudApi';

const TENANT = '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const OTHER_TENANT = '0d9c8b7a-6f5e-4d3c-9b2a-1f0e9d8c7b6a';
const EMAIL = 'sales@example.com';

describe('sign-in and ping against the development cloud', () => {
  let cloud: DevCloud;
  beforeAll(async () => {
    cloud = await startDevCloud({ tenantId: TENANT, email: EMAIL });
    await cloud.seed({ tenantId: OTHER_TENANT, email: 'other@example.com' });
  });
  afterAll(async () => {
    await cloud?.stop();
  });

  it('signs in with a one-time code that works once, then pings', async () => {
    const requested = await requestMagicLinkCode(cloud.baseUrl, EMAIL, TENANT);
    expect(requested.ok).toBe(true);
    if (!requested.ok) return;
    expect(requested.code).toMatch(/^[0-9a-f-]{36}$/);

    const verified = await verifyMagicLinkCode(cloud.baseUrl, requested.code);
    expect(verified).toMatchObject({ ok: true, tenantId: TENANT, email: EMAIL });
    if (!verified.ok) return;
    expect(verified.token).not.toBe('');
    expect(verified.userId).not.toBe('');

    expect(await verifyMagicLinkCode(cloud.baseUrl, requested.code)).toEqual({
      ok: false,
      error: 'code_not_found',
    });
    expect(await pingCloudApi(cloud.baseUrl, verified.token, verified.tenantId)).toEqual({
      ok: true,
    });
    // A token is good for its own tenant only.
    expect(await pingCloudApi(cloud.baseUrl, verified.token, OTHER_TENANT)).toEqual({
      ok: false,
      error: 'forbidden_tenant',
    });
  });

  it('gives the server codes for unknown codes, tokens, tenants and users', async () => {
    expect(await verifyMagicLinkCode(cloud.baseUrl, crypto.randomUUID())).toEqual({
      ok: false,
      error: 'code_not_found',
    });
    expect(await pingCloudApi(cloud.baseUrl, 'not-a-token', TENANT)).toEqual({
      ok: false,
      error: 'unauthorized',
    });
    expect(await requestMagicLinkCode(cloud.baseUrl, EMAIL, crypto.randomUUID())).toEqual({
      ok: false,
      error: 'tenant_not_found',
    });
    expect(await requestMagicLinkCode(cloud.baseUrl, 'nobody@example.com', TENANT)).toEqual({
      ok: false,
      error: 'user_not_found',
    });
  });

  it('removes trailing slashes and white space from the base URL', async () => {
    const requested = await requestMagicLinkCode(` ${cloud.baseUrl}// `, EMAIL, TENANT);
    expect(requested.ok).toBe(true);
  });
});

describe('error codes of the cloud client', () => {
  let stub: StubApi;
  let answer: (res: import('node:http').ServerResponse) => void = () => undefined;
  beforeAll(async () => {
    stub = await startStubApi((_req, res) => answer(res));
  });
  afterEach(() => {
    stub.requests.length = 0;
    vi.restoreAllMocks();
  });
  afterAll(async () => {
    await stub?.stop();
  });

  const operations = [
    [
      'requestMagicLinkCode',
      (base: string) => requestMagicLinkCode(base, EMAIL, TENANT),
      'request_failed',
    ],
    ['verifyMagicLinkCode', (base: string) => verifyMagicLinkCode(base, 'code'), 'verify_failed'],
    ['pingCloudApi', (base: string) => pingCloudApi(base, 'tok', TENANT), 'ping_failed'],
  ] as const;

  describe.each(operations)('%s', (_name, call, fallback) => {
    it.each([
      ['401 with a server code', 401, { ok: false, error: 'unauthorized' }, 'unauthorized'],
      ['500 with an empty object', 500, {}, fallback],
      ['500 with an empty error text', 500, { error: '' }, fallback],
      ['500 with a non-text error', 500, { error: 7 }, fallback],
      ['200 without the success members', 200, { ok: false }, 'invalid_response'],
      ['200 with a JSON array', 200, [], 'invalid_response'],
    ])('%s', async (_case, status, body, code) => {
      answer = (res) => sendJson(res, status, body);
      expect(await call(stub.baseUrl)).toEqual({ ok: false, error: code });
    });

    it('an HTML error page is an invalid response, whatever the status', async () => {
      answer = (res) => {
        res.writeHead(500, { 'Content-Type': 'text/html' });
        res.end('<html><body>Internal Server Error</body></html>');
      };
      expect(await call(stub.baseUrl)).toEqual({ ok: false, error: 'invalid_response' });
    });

    it('sends nothing without a base URL', async () => {
      const fetchSpy = vi.spyOn(globalThis, 'fetch');
      expect(await call(' //')).toEqual({ ok: false, error: 'missing_api_base' });
      expect(fetchSpy).not.toHaveBeenCalled();
    });
  });

  it('a 200 answer to the code request without a code is an invalid response', async () => {
    answer = (res) => sendJson(res, 200, { ok: true });
    expect(await requestMagicLinkCode(stub.baseUrl, EMAIL, TENANT)).toEqual({
      ok: false,
      error: 'invalid_response',
    });
  });

  it('a verify answer with a numeric user id is an invalid response', async () => {
    answer = (res) =>
      sendJson(res, 200, { ok: true, token: 't', tenantId: TENANT, userId: 5, email: EMAIL });
    expect(await verifyMagicLinkCode(stub.baseUrl, 'c')).toEqual({
      ok: false,
      error: 'invalid_response',
    });
  });

  it('sends the documented requests', async () => {
    answer = (res) => sendJson(res, 200, { ok: true, code: 'c' });
    await requestMagicLinkCode(`${stub.baseUrl}/`, EMAIL, TENANT);
    answer = (res) => sendJson(res, 200, { ok: true, extra: 'ignored' });
    expect(await pingCloudApi(stub.baseUrl, 'tok-1', TENANT)).toEqual({ ok: true });

    const [request, ping] = stub.requests;
    expect(request).toMatchObject({ method: 'POST', url: '/v1/auth/magic-link/request' });
    expect(request.headers['content-type']).toBe('application/json');
    expect(JSON.parse(request.body)).toEqual({ email: EMAIL, tenantId: TENANT });
    expect(ping).toMatchObject({ method: 'GET', url: '/v1/premium/ping', body: '' });
    expect(ping.headers.authorization).toBe('Bearer tok-1');
    expect(ping.headers['x-tenant-id']).toBe(TENANT);
  });

  it('reports an unreachable server as a network error', async () => {
    const gone = await startStubApi(() => undefined);
    await gone.stop();
    expect(await pingCloudApi(gone.baseUrl, 'tok', TENANT)).toEqual({
      ok: false,
      error: 'network_error',
    });
  });
});
