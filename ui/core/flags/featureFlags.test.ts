import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { useAuthSessionStore } from '@/core/session/authSession';
import { FakeStorage } from '@/core/display/testing/fakeStorage';
import {
  FEATURE_FLAGS,
  FEATURE_FLAG_OVERRIDES_STORAGE_KEY as KEY,
  LEGACY_FEATURE_FLAG_OVERRIDES_STORAGE_KEY as LEGACY_KEY,
  isBuildFlagOn,
  parseFeatureFlagOverrides,
  readBuildDefaults,
  useFeatureFlagsStore,
  useShowPremiumProductUi,
} from './featureFlags';

let storage: FakeStorage;

function createStore(stored: Record<string, string> = {}) {
  storage = new FakeStorage(stored);
  vi.stubGlobal('localStorage', storage);
  setActivePinia(createPinia());
  return useFeatureFlagsStore();
}

function signIn(signedIn: boolean): void {
  const auth = useAuthSessionStore();
  auth.$patch(
    signedIn
      ? { token: 'tok', tenantId: 'tenant-1', userId: 'user-1', email: 'a@example.com' }
      : { token: null, tenantId: null, userId: null, email: null },
  );
}

beforeEach(() => {
  vi.stubEnv('FEATURE_PREMIUM', '');
  vi.stubEnv('FEATURE_AI', '');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

describe('flag list and build defaults', () => {
  it('lists premium then ai with their build variables', () => {
    expect(FEATURE_FLAGS).toEqual([
      { id: 'premium', envVar: 'FEATURE_PREMIUM' },
      { id: 'ai', envVar: 'FEATURE_AI' },
    ]);
  });

  it.each([
    [undefined, false],
    ['', false],
    ['true', true],
    ['  true\n', true],
    ['TRUE', false],
    ['True', false],
    ['1', false],
    ['yes', false],
    ['false', false],
    ['t rue', false],
  ])('build text %j is %s', (text, on) => {
    expect(isBuildFlagOn(text)).toBe(on);
    expect(readBuildDefaults({ FEATURE_PREMIUM: text, FEATURE_AI: 'no' })).toEqual({
      premium: on,
      ai: false,
    });
  });

  it('takes the store defaults from the build variables', () => {
    vi.stubEnv('FEATURE_AI', ' true ');
    const flags = createStore();
    expect(flags.envDefaults).toEqual({ premium: false, ai: true });
    expect(flags.effective).toEqual({ premium: false, ai: true });
  });
});

describe('stored overrides', () => {
  it.each([
    ['absent', null, {}],
    ['not JSON', '{ai:true', {}],
    ['JSON null', 'null', {}],
    ['a list', '[true]', {}],
    ['a number', '42', {}],
    ['a boolean', 'true', {}],
    ['non-boolean members', '{"premium":"true","ai":1}', {}],
    ['unknown ids dropped', '{"ai":false,"beta":true}', { ai: false }],
    ['both flags', '{"premium":true,"ai":false}', { premium: true, ai: false }],
    ['an inherited name is not a flag', '{"__proto__":{"ai":true}}', {}],
  ])('%s', (_name, text, expected) => {
    expect(parseFeatureFlagOverrides(text)).toEqual(expected);
  });

  it('ignores non-boolean members and keeps build defaults', () => {
    vi.stubEnv('FEATURE_PREMIUM', 'true');
    const flags = createStore({ [KEY]: '{"premium":"true","ai":1}' });
    expect(flags.overrides).toEqual({});
    expect(flags.effective).toEqual({ premium: true, ai: false });
    expect(flags.isOverridden('premium')).toBe(false);
    expect(flags.isOverridden('ai')).toBe(false);
  });

  it('keeps an override equal to the default and reports it as overridden', () => {
    const flags = createStore({ [KEY]: '{"ai":false,"beta":true}' });
    expect(flags.overrides).toEqual({ ai: false });
    expect(flags.effective).toEqual({ premium: false, ai: false });
    expect(flags.isOverridden('ai')).toBe(true);
    expect(flags.isOverridden('beta')).toBe(false);
  });

  it('moves a legacy-only record to the current key at the first read', () => {
    const flags = createStore({ [LEGACY_KEY]: '{"premium":true}' });
    expect(flags.effective.premium).toBe(true);
    expect(storage.snapshot()).toEqual({ [KEY]: '{"premium":true}' });
  });

  it('prefers the current key and leaves a legacy record alone', () => {
    const flags = createStore({ [KEY]: '{"ai":true}', [LEGACY_KEY]: '{"premium":true}' });
    expect(flags.effective).toEqual({ premium: false, ai: true });
    expect(storage.snapshot()[LEGACY_KEY]).toBe('{"premium":true}');
  });

  it('applies a legacy record even when it cannot be moved', () => {
    storage = new FakeStorage({ [LEGACY_KEY]: '{"ai":true}' });
    storage.failAllWrites = true;
    vi.stubGlobal('localStorage', storage);
    setActivePinia(createPinia());
    expect(useFeatureFlagsStore().effective.ai).toBe(true);
    expect(storage.snapshot()).toEqual({ [LEGACY_KEY]: '{"ai":true}' });
  });

  it('falls back to no overrides when storage cannot be read', () => {
    storage = new FakeStorage({ [KEY]: '{"ai":true}' });
    storage.failAllReads = true;
    vi.stubGlobal('localStorage', storage);
    setActivePinia(createPinia());
    expect(useFeatureFlagsStore().overrides).toEqual({});
  });
});

type FlagsStore = ReturnType<typeof useFeatureFlagsStore>;

describe('operations', () => {
  const cases: {
    name: string;
    stored: Record<string, string>;
    run: (flags: FlagsStore) => void;
    written: string;
    effective: Record<string, boolean>;
  }[] = [
    {
      name: 'setFlag adds an override and drops the legacy key',
      stored: { [LEGACY_KEY]: 'garbage' },
      run: (f) => f.setFlag('ai', true),
      written: '{"ai":true}',
      effective: { premium: false, ai: true },
    },
    {
      name: 'setFlag replaces an existing value',
      stored: { [KEY]: '{"ai":true,"premium":true}' },
      run: (f) => f.setFlag('ai', false),
      written: '{"premium":true,"ai":false}',
      effective: { premium: true, ai: false },
    },
    {
      name: 'setFlag with an unknown id adds that id',
      stored: {},
      run: (f) => f.setFlag('beta', true),
      written: '{"beta":true}',
      effective: { premium: false, ai: false, beta: true },
    },
    {
      name: 'clearFlag removes one override',
      stored: { [KEY]: '{"premium":true,"ai":true}' },
      run: (f) => f.clearFlag('ai'),
      written: '{"premium":true}',
      effective: { premium: true, ai: false },
    },
    {
      name: 'clearFlag without an override still writes the record',
      stored: {},
      run: (f) => f.clearFlag('ai'),
      written: '{}',
      effective: { premium: false, ai: false },
    },
    {
      name: 'resetAllOverrides writes an empty record',
      stored: { [KEY]: '{"premium":true,"ai":true}', [LEGACY_KEY]: '{"ai":false}' },
      run: (f) => f.resetAllOverrides(),
      written: '{}',
      effective: { premium: false, ai: false },
    },
  ];

  it.each(cases)('$name', ({ stored, run, written, effective }) => {
    const flags = createStore(stored);
    const before = flags.overrides;
    run(flags);
    expect(flags.overrides).not.toBe(before);
    expect(storage.snapshot()).toEqual({ [KEY]: written });
    expect(flags.effective).toEqual(effective);
  });

  it('lets a failing write reach the caller with the new value already in effect', () => {
    const flags = createStore();
    storage.failingWrites.add(KEY);
    expect(() => flags.setFlag('ai', true)).toThrow(/write refused/);
    expect(flags.effective.ai).toBe(true);
    expect(flags.isOverridden('ai')).toBe(true);
  });

  it('updates effective reactively', () => {
    const flags = createStore();
    const seen: boolean[] = [];
    watch(
      () => flags.effective.ai,
      (value) => seen.push(value),
      { flush: 'sync' },
    );
    flags.setFlag('ai', true);
    flags.clearFlag('ai');
    expect(seen).toEqual([true, false]);
  });
});

describe('showPremiumProductUi', () => {
  it.each([
    [false, false, false],
    [true, false, false],
    [false, true, false],
    [true, true, true],
  ])('signed in %s, premium %s -> %s', (signedIn, premium, shown) => {
    const flags = createStore({ [KEY]: JSON.stringify({ premium }) });
    signIn(signedIn);
    expect(flags.showPremiumProductUi).toBe(shown);
    expect(useShowPremiumProductUi().value).toBe(shown);
  });

  it('follows sign-in and flag changes', () => {
    const flags = createStore();
    const shown = useShowPremiumProductUi();
    signIn(true);
    expect(shown.value).toBe(false);
    flags.setFlag('premium', true);
    expect(shown.value).toBe(true);
    signIn(false);
    expect(shown.value).toBe(false);
    // A session without e-mail still counts as signed in.
    useAuthSessionStore().$patch({ token: 't', tenantId: 'x', userId: 'u', email: null });
    expect(shown.value).toBe(true);
  });
});
