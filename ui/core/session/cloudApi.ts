import { z } from 'zod';
import { normalizeApiBaseUrl } from '../config';

/** Outcome of every cloud request: never thrown, always returned. */
export type CloudFailure = { ok: false; error: string };
export type CloudResult<T extends object> = ({ ok: true } & T) | CloudFailure;

export interface CloudRequest<T extends object> {
  /** Base URL as configured; trimmed and stripped of trailing slashes here. */
  baseUrl: string;
  /** Path beginning with "/", query included. */
  path: string;
  method: 'GET' | 'POST' | 'PATCH';
  headers?: Record<string, string>;
  /** Sent as JSON text when given. */
  body?: unknown;
  /** Code for a non-2xx answer whose body carries no `error` text of its own. */
  fallbackError: string;
  /** Checks a 2xx body and picks the success members; `null` means the body has the wrong form. */
  accept: (body: unknown) => T | null;
}

/** Headers of an authenticated request. */
export function authHeaders(token: string, tenantId: string): Record<string, string> {
  return { Authorization: `Bearer ${token}`, 'X-Tenant-ID': tenantId };
}

/** Builds an `accept` function from a zod schema. */
export function acceptWith<S extends z.ZodType, T extends object>(
  schema: S,
  pick: (value: z.output<S>) => T,
): (body: unknown) => T | null {
  return (body) => {
    const parsed = schema.safeParse(body);
    return parsed.success ? pick(parsed.data) : null;
  };
}

function serverErrorCode(body: unknown): string | null {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return null;
  const error = (body as Record<string, unknown>).error;
  return typeof error === 'string' && error !== '' ? error : null;
}

/**
 * Sends one cloud request and classifies the outcome, checking in this order:
 * missing base URL, network failure, non-JSON body (whatever the status),
 * non-2xx status (server code or fallback), body of the wrong form.
 */
export async function cloudRequest<T extends object>(
  request: CloudRequest<T>,
): Promise<CloudResult<T>> {
  const base = normalizeApiBaseUrl(request.baseUrl);
  if (base === '') return { ok: false, error: 'missing_api_base' };

  let status: number;
  let text: string;
  try {
    const init: RequestInit = { method: request.method, headers: { ...request.headers } };
    if (request.body !== undefined) init.body = JSON.stringify(request.body);
    const response = await fetch(base + request.path, init);
    status = response.status;
    text = await response.text();
  } catch {
    return { ok: false, error: 'network_error' };
  }

  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return { ok: false, error: 'invalid_response' };
  }

  if (status < 200 || status > 299) {
    return { ok: false, error: serverErrorCode(body) ?? request.fallbackError };
  }

  let accepted: T | null;
  try {
    accepted = request.accept(body);
  } catch {
    accepted = null;
  }
  if (accepted === null) return { ok: false, error: 'invalid_response' };
  return { ok: true, ...accepted };
}

const jsonContent = { 'Content-Type': 'application/json' };

const requestCodeBody = z.object({ ok: z.literal(true), code: z.string() });
const verifyCodeBody = z.object({
  ok: z.literal(true),
  token: z.string(),
  tenantId: z.string(),
  userId: z.string(),
  email: z.string(),
});
const pingBody = z.object({ ok: z.literal(true) });

/** Asks the cloud for a one-time sign-in code; the answer carries the code itself. */
export function requestMagicLinkCode(
  baseUrl: string,
  email: string,
  tenantId: string,
): Promise<CloudResult<{ code: string }>> {
  return cloudRequest({
    baseUrl,
    path: '/v1/auth/magic-link/request',
    method: 'POST',
    headers: jsonContent,
    body: { email, tenantId },
    fallbackError: 'request_failed',
    accept: acceptWith(requestCodeBody, (b) => ({ code: b.code })),
  });
}

/** Exchanges a one-time code for a session. */
export function verifyMagicLinkCode(
  baseUrl: string,
  code: string,
): Promise<CloudResult<{ token: string; tenantId: string; userId: string; email: string }>> {
  return cloudRequest({
    baseUrl,
    path: '/v1/auth/magic-link/verify',
    method: 'POST',
    headers: jsonContent,
    body: { code },
    fallbackError: 'verify_failed',
    accept: acceptWith(verifyCodeBody, (b) => ({
      token: b.token,
      tenantId: b.tenantId,
      userId: b.userId,
      email: b.email,
    })),
  });
}

/** Reachability check with the session's credentials. */
export function pingCloudApi(
  baseUrl: string,
  token: string,
  tenantId: string,
): Promise<CloudResult<Record<never, never>>> {
  return cloudRequest({
    baseUrl,
    path: '/v1/premium/ping',
    method: 'GET',
    headers: authHeaders(token, tenantId),
    fallbackError: 'ping_failed',
    accept: acceptWith(pingBody, () => ({})),
  });
}
