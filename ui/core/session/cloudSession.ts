/** The cloud session that a successful one-time-code sign-in yields. */
export interface CloudSession {
  token: string;
  tenantId: string;
  userId: string;
  email: string;
}

/** Local-storage key of the session in browser preview (and of sessions left by older desktop builds). */
export const SESSION_STORAGE_KEY = 'quorvel_premium_session_v1';
/** Legacy twin of {@link SESSION_STORAGE_KEY}. */
export const LEGACY_SESSION_STORAGE_KEY = 'tradewisp_premium_session_v1';

/**
 * Parses a stored session text. Only a JSON object whose four members are all
 * texts is a session; anything else (including no text) is none.
 */
export function parseCloudSession(text: string | null | undefined): CloudSession | null {
  if (typeof text !== 'string' || text === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const { token, tenantId, userId, email } = record;
  if (
    typeof token !== 'string' ||
    typeof tenantId !== 'string' ||
    typeof userId !== 'string' ||
    typeof email !== 'string'
  ) {
    return null;
  }
  return { token, tenantId, userId, email };
}

/** The stored form: exactly the four members, in a fixed order. */
export function serializeCloudSession(session: CloudSession): string {
  return JSON.stringify({
    token: session.token,
    tenantId: session.tenantId,
    userId: session.userId,
    email: session.email,
  });
}
