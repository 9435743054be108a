import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyDisplayPreferences,
  displayPreferenceStorageKeys as keys,
  getPalette,
  getTextScale,
  getTheme,
  legacyDisplayPreferenceStorageKeys as legacy,
  normalizePalette,
  normalizeTextScale,
  normalizeTheme,
  readDisplayPreference,
  setPalette,
  setTextScale,
  setTheme,
  type DisplayPreferenceName,
} from './displayPreferences';
import { FakeStorage } from './testing/fakeStorage';

let storage: FakeStorage;

function useStorage(initial: Record<string, string> = {}): FakeStorage {
  storage = new FakeStorage(initial);
  vi.stubGlobal('localStorage', storage);
  return storage;
}

function attrs(root: Element): Record<string, string | null> {
  return {
    theme: root.getAttribute('data-quorvel-theme'),
    palette: root.getAttribute('data-quorvel-palette'),
    textScale: root.getAttribute('data-quorvel-text-scale'),
  };
}

function freshRoot(initial: Record<string, string> = { 'data-quorvel-theme': 'dark' }): Element {
  const root = document.createElement('html');
  for (const [name, value] of Object.entries(initial)) root.setAttribute(name, value);
  return root;
}

beforeEach(() => {
  useStorage();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('storage keys', () => {
  it('uses the current and legacy key texts', () => {
    expect(keys).toEqual({
      theme: 'quorvel.display.theme',
      palette: 'quorvel.display.palette',
      textScale: 'quorvel.display.textScale',
    });
    expect(legacy).toEqual({
      theme: 'tradewisp.display.theme',
      palette: 'tradewisp.display.palette',
      textScale: 'tradewisp.display.textScale',
    });
  });
});

describe('normalisation', () => {
  it.each([
    [undefined, 'dark'],
    [null, 'dark'],
    ['', 'dark'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['LIGHT', 'dark'],
    [' light', 'dark'],
    ['sepia', 'dark'],
  ])('theme %j -> %s', (input, expected) => {
    expect(normalizeTheme(input)).toBe(expected);
  });

  it.each([
    [undefined, 'default'],
    ['', 'default'],
    ['default', 'default'],
    ['high-contrast', 'high-contrast'],
    ['deuteranopia', 'deuteranopia'],
    ['protanopia', 'protanopia'],
    ['tritanopia', 'tritanopia'],
    ['sepia', 'default'],
    ['Tritanopia', 'default'],
    ['high_contrast', 'default'],
  ])('palette %j -> %s', (input, expected) => {
    expect(normalizePalette(input)).toBe(expected);
  });

  it.each([
    [undefined, 'normal'],
    ['', 'normal'],
    ['normal', 'normal'],
    ['large', 'large'],
    ['x-large', 'x-large'],
    ['LARGE', 'normal'],
    ['xx-large', 'normal'],
  ])('text scale %j -> %s', (input, expected) => {
    expect(normalizeTextScale(input)).toBe(expected);
  });
});

describe('readDisplayPreference', () => {
  const cases: {
    name: string;
    pref: DisplayPreferenceName;
    stored: Record<string, string>;
    failWrites?: boolean;
    result: string | undefined;
    after: Record<string, string>;
  }[] = [
    { name: 'nothing stored', pref: 'theme', stored: {}, result: undefined, after: {} },
    {
      name: 'current key only',
      pref: 'theme',
      stored: { [keys.theme]: 'light' },
      result: 'light',
      after: { [keys.theme]: 'light' },
    },
    {
      name: 'legacy key only is moved to the current key',
      pref: 'palette',
      stored: { [legacy.palette]: 'tritanopia' },
      result: 'tritanopia',
      after: { [keys.palette]: 'tritanopia' },
    },
    {
      name: 'an unknown legacy value is moved as it is',
      pref: 'textScale',
      stored: { [legacy.textScale]: 'huge' },
      result: 'huge',
      after: { [keys.textScale]: 'huge' },
    },
    {
      name: 'current key wins and the legacy key is left alone',
      pref: 'theme',
      stored: { [keys.theme]: 'dark', [legacy.theme]: 'light' },
      result: 'dark',
      after: { [keys.theme]: 'dark', [legacy.theme]: 'light' },
    },
    {
      name: 'an empty current value counts as present',
      pref: 'palette',
      stored: { [keys.palette]: '', [legacy.palette]: 'protanopia' },
      result: '',
      after: { [keys.palette]: '', [legacy.palette]: 'protanopia' },
    },
    {
      name: 'a refused migration still returns the legacy value',
      pref: 'theme',
      stored: { [legacy.theme]: 'light' },
      failWrites: true,
      result: 'light',
      after: { [legacy.theme]: 'light' },
    },
  ];

  it.each(cases)('$name', ({ pref, stored, failWrites, result, after }) => {
    const fake = useStorage(stored);
    fake.failAllWrites = failWrites ?? false;
    expect(readDisplayPreference(pref)).toBe(result);
    expect(fake.snapshot()).toEqual(after);
  });
});

describe('applyDisplayPreferences', () => {
  const cases: {
    name: string;
    stored: Record<string, string>;
    failingReads?: string[];
    expected: Record<string, string | null>;
    after?: Record<string, string>;
  }[] = [
    {
      name: 'empty storage gives the defaults',
      stored: {},
      expected: { theme: 'dark', palette: null, textScale: null },
    },
    {
      name: 'all three current keys',
      stored: {
        [keys.theme]: 'light',
        [keys.palette]: 'high-contrast',
        [keys.textScale]: 'x-large',
      },
      expected: { theme: 'light', palette: 'high-contrast', textScale: 'x-large' },
    },
    {
      name: 'capitalised LIGHT counts as dark',
      stored: { [keys.theme]: 'LIGHT' },
      expected: { theme: 'dark', palette: null, textScale: null },
    },
    {
      name: 'unknown palette removes the attribute and stays stored',
      stored: { [keys.palette]: 'sepia' },
      expected: { theme: 'dark', palette: null, textScale: null },
      after: { [keys.palette]: 'sepia' },
    },
    {
      name: 'legacy-only keys are applied and migrated',
      stored: {
        [legacy.theme]: 'light',
        [legacy.palette]: 'deuteranopia',
        [legacy.textScale]: 'large',
      },
      expected: { theme: 'light', palette: 'deuteranopia', textScale: 'large' },
      after: {
        [keys.theme]: 'light',
        [keys.palette]: 'deuteranopia',
        [keys.textScale]: 'large',
      },
    },
    {
      name: 'a failing palette read keeps defaults for palette and text scale',
      stored: { [keys.theme]: 'light', [keys.palette]: 'tritanopia', [keys.textScale]: 'large' },
      failingReads: [keys.palette],
      expected: { theme: 'light', palette: null, textScale: null },
    },
    {
      name: 'a failing theme read gives all defaults',
      stored: { [keys.theme]: 'light', [keys.palette]: 'tritanopia' },
      failingReads: [keys.theme],
      expected: { theme: 'dark', palette: null, textScale: null },
    },
  ];

  it.each(cases)('$name', ({ stored, failingReads, expected, after }) => {
    const fake = useStorage(stored);
    for (const key of failingReads ?? []) fake.failingReads.add(key);
    // Stale attributes from an earlier state must be corrected, not kept.
    const root = freshRoot({
      'data-quorvel-theme': 'light',
      'data-quorvel-palette': 'sepia',
      'data-quorvel-text-scale': 'huge',
    });
    applyDisplayPreferences(root);
    expect(attrs(root)).toEqual(expected);
    if (after) expect(fake.snapshot()).toEqual(after);
  });

  it('does not throw when local storage itself is inaccessible', () => {
    vi.unstubAllGlobals();
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    try {
      const root = freshRoot({
        'data-quorvel-theme': 'light',
        'data-quorvel-palette': 'tritanopia',
      });
      expect(() => applyDisplayPreferences(root)).not.toThrow();
      expect(attrs(root)).toEqual({ theme: 'dark', palette: null, textScale: null });
      expect(getTheme()).toBe('dark');
      expect(() => setTheme(root, 'light')).not.toThrow();
    } finally {
      if (descriptor) Object.defineProperty(globalThis, 'localStorage', descriptor);
      else delete (globalThis as { localStorage?: Storage }).localStorage;
    }
  });
});

describe('getters', () => {
  it('report normalised stored values', () => {
    useStorage({ [keys.theme]: 'light', [keys.palette]: 'sepia', [legacy.textScale]: 'x-large' });
    expect([getTheme(), getPalette(), getTextScale()]).toEqual(['light', 'default', 'x-large']);
    // The unknown palette text stays until a palette is chosen.
    expect(storage.snapshot()[keys.palette]).toBe('sepia');
    expect(storage.snapshot()[keys.textScale]).toBe('x-large');
  });

  it('report defaults when reading fails', () => {
    useStorage({ [keys.theme]: 'light', [keys.palette]: 'protanopia', [keys.textScale]: 'large' });
    storage.failAllReads = true;
    expect([getTheme(), getPalette(), getTextScale()]).toEqual(['dark', 'default', 'normal']);
  });
});

describe('setters', () => {
  const cases: {
    name: string;
    set: (root: Element) => void;
    stored: Record<string, string>;
    after: Record<string, string>;
    expected: Record<string, string | null>;
  }[] = [
    {
      name: 'setTheme light stores it and deletes the legacy key',
      set: (root) => setTheme(root, 'light'),
      stored: { [legacy.theme]: 'dark' },
      after: { [keys.theme]: 'light' },
      expected: { theme: 'light', palette: null, textScale: null },
    },
    {
      name: 'setTheme dark deletes both keys',
      set: (root) => setTheme(root, 'dark'),
      stored: { [keys.theme]: 'light', [legacy.theme]: 'light' },
      after: {},
      expected: { theme: 'dark', palette: null, textScale: null },
    },
    {
      name: 'setPalette default deletes both keys',
      set: (root) => setPalette(root, 'default'),
      stored: { [keys.palette]: 'sepia', [legacy.palette]: 'tritanopia', [keys.theme]: 'light' },
      after: { [keys.theme]: 'light' },
      expected: { theme: 'light', palette: null, textScale: null },
    },
    {
      name: 'setPalette tritanopia',
      set: (root) => setPalette(root, 'tritanopia'),
      stored: { [legacy.palette]: 'protanopia' },
      after: { [keys.palette]: 'tritanopia' },
      expected: { theme: 'dark', palette: 'tritanopia', textScale: null },
    },
    {
      name: 'setTextScale normal deletes both keys',
      set: (root) => setTextScale(root, 'normal'),
      stored: { [keys.textScale]: 'large', [legacy.textScale]: 'x-large' },
      after: {},
      expected: { theme: 'dark', palette: null, textScale: null },
    },
    {
      name: 'setTextScale x-large',
      set: (root) => setTextScale(root, 'x-large'),
      stored: {},
      after: { [keys.textScale]: 'x-large' },
      expected: { theme: 'dark', palette: null, textScale: 'x-large' },
    },
  ];

  it.each(cases)('$name', ({ set, stored, after, expected }) => {
    useStorage(stored);
    const root = freshRoot();
    set(root);
    expect(storage.snapshot()).toEqual(after);
    expect(attrs(root)).toEqual(expected);
  });

  it('ignore a refused write and leave the attribute matching what is stored', () => {
    useStorage({ [keys.theme]: 'light' });
    storage.failingWrites.add(keys.theme);
    const root = freshRoot();
    expect(() => setTheme(root, 'dark')).not.toThrow();
    expect(storage.snapshot()).toEqual({ [keys.theme]: 'light' });
    expect(attrs(root).theme).toBe('light');
  });

  it('still delete the legacy key when the current key refuses the write', () => {
    useStorage({ [legacy.palette]: 'protanopia' });
    storage.failingWrites.add(keys.palette);
    const root = freshRoot();
    setPalette(root, 'high-contrast');
    expect(storage.snapshot()).toEqual({});
    expect(attrs(root).palette).toBeNull();
  });
});
