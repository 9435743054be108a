// Input checks of the cloud sign-in form, run before anything is sent.

const LOCAL_CHAR = "[A-Za-z0-9_'+.-]";
const LOCAL_FIRST = "[A-Za-z0-9_'+-]";
const LOCAL_LAST = '[A-Za-z0-9_+-]';
const LOCAL_PART = `(?:${LOCAL_LAST}|${LOCAL_FIRST}${LOCAL_CHAR}*${LOCAL_LAST})`;
const DOMAIN = '(?:[A-Za-z0-9][A-Za-z0-9-]*\\.)+[A-Za-z]{2,}';
const EMAIL = new RegExp(`^${LOCAL_PART}@${DOMAIN}$`);

/** An e-mail address as the sign-in accepts it: no two dots in a row anywhere. */
export function isValidEmail(text: string): boolean {
  return !text.includes('..') && EMAIL.test(text);
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const NIL_UUID = '00000000-0000-0000-0000-000000000000';
const MAX_UUID = 'ffffffff-ffff-ffff-ffff-ffffffffffff';

/** A UUID of versions 1 to 8 with the standard variant, or the nil or max UUID (either case). */
export function isValidUuid(text: string): boolean {
  const lower = text.toLowerCase();
  return UUID.test(text) || lower === NIL_UUID || lower === MAX_UUID;
}

/** Codes the cloud section has a message for; any other shows the generic message. */
export const PREMIUM_ERROR_CODES = [
  'generic',
  'missing_api_base',
  'session_incomplete',
  'invalidEmail',
  'invalidTenant',
  'invalidCode',
  'network_error',
  'invalid_response',
  'request_failed',
  'verify_failed',
  'ping_failed',
  'code_not_found',
  'unauthorized',
] as const;

export function premiumErrorKey(code: string): string {
  const known = (PREMIUM_ERROR_CODES as readonly string[]).includes(code) ? code : 'generic';
  return `settings.premiumErrors.${known}`;
}
