import { describe, expect, it } from 'vitest';
import { parseCloudSession, serializeCloudSession } from './cloudSession';

describe('parseCloudSession', () => {
  const full = { token: 't', tenantId: 'ten', userId: 'u', email: 'a@example.com' };

  it.each([
    ['a complete record', JSON.stringify(full), full],
    ['an empty e-mail address', JSON.stringify({ ...full, email: '' }), { ...full, email: '' }],
    ['extra members (dropped)', JSON.stringify({ ...full, extra: 1 }), full],
  ])('accepts %s', (_name, text, expected) => {
    expect(parseCloudSession(text)).toEqual(expected);
  });

  it.each([
    ['no text', null],
    ['an empty text', ''],
    ['text that is not JSON', '{token:'],
    ['a JSON array', JSON.stringify([full])],
    ['a JSON text value', JSON.stringify('token')],
    ['JSON null', 'null'],
    ['a numeric userId', JSON.stringify({ ...full, userId: 42 })],
    ['a missing email', JSON.stringify({ token: 't', tenantId: 'ten', userId: 'u' })],
    ['a null token', JSON.stringify({ ...full, token: null })],
  ])('rejects %s', (_name, text) => {
    expect(parseCloudSession(text)).toBeNull();
  });
});

describe('serializeCloudSession', () => {
  it('writes exactly the four members in a fixed order', () => {
    const text = serializeCloudSession({
      email: 'a@example.com',
      userId: 'u',
      tenantId: 'ten',
      token: 't',
      ...({ extra: 'x' } as object),
    } as never);
    expect(text).toBe('{"token":"t","tenantId":"ten","userId":"u","email":"a@example.com"}');
  });
});
