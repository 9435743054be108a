import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyDisplayPreferences,
  displayPreferenceStorageKeys as keys,
  legacyDisplayPreferenceStorageKeys as legacy,
} from './displayPreferences';
import { FakeStorage } from './testing/fakeStorage';

const indexHtml = readFileSync(path.resolve(__dirname, '../../index.html'), 'utf8');
// The page as the app serves it: the build adds the style sheet and the module to its head.
const builtDir = process.env.QUORVEL_UI_DIST ?? path.resolve(__dirname, '../../../build/ui-dist');

function parsePage(html = indexHtml): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

function readBuiltPage(): string {
  const file = path.join(builtDir, 'index.html');
  try {
    return readFileSync(file, 'utf8');
  } catch {
    throw new Error(`${file} is missing: build the front end first (QUORVEL_UI_DIST)`);
  }
}

/** The page's classic inline script (no src, no module type). */
function inlineHeadScript(page = parsePage()): string {
  const scripts = [...page.head.querySelectorAll('script')].filter(
    (s) => !s.hasAttribute('src') && s.getAttribute('type') !== 'module',
  );
  expect(scripts).toHaveLength(1);
  return scripts[0].textContent ?? '';
}

function runHeadScript(root: Element, storage: Storage): void {
  const fakeDocument = { documentElement: root };
  // The script sees only the two globals it is meant to use.
  new Function('document', 'localStorage', 'window', inlineHeadScript())(fakeDocument, storage, {
    document: fakeDocument,
    localStorage: storage,
  });
}

function markupRoot(): Element {
  const root = document.createElement('html');
  root.setAttribute('data-quorvel-theme', 'dark');
  return root;
}

function attrs(root: Element): [string | null, string | null, string | null] {
  return [
    root.getAttribute('data-quorvel-theme'),
    root.getAttribute('data-quorvel-palette'),
    root.getAttribute('data-quorvel-text-scale'),
  ];
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('page skeleton', () => {
  it('starts dark and runs the display script before any style sheet or module', () => {
    const page = parsePage(readBuiltPage());
    expect(page.documentElement.getAttribute('data-quorvel-theme')).toBe('dark');
    const headChildren = [...page.head.children];
    const inline = headChildren.findIndex(
      (el) => el.tagName === 'SCRIPT' && !el.hasAttribute('src'),
    );
    expect(inline).toBeGreaterThanOrEqual(0);
    const loads = headChildren.filter(
      (el) =>
        (el.tagName === 'LINK' && el.getAttribute('rel') === 'stylesheet') ||
        (el.tagName === 'SCRIPT' && el.hasAttribute('src')),
    );
    expect(loads.map((el) => el.tagName).sort()).toEqual(['LINK', 'SCRIPT']);
    for (const load of loads) expect(inline).toBeLessThan(headChildren.indexOf(load));
    // The script the cases below run is the one the app serves.
    expect(inlineHeadScript(page)).toBe(inlineHeadScript());
  });
});

describe('early head script against applyDisplayPreferences', () => {
  type Attrs = [string | null, string | null, string | null];
  const cases: {
    name: string;
    stored: Record<string, string>;
    failingReads?: string[];
    failAll?: boolean;
    script: Attrs;
    /** What start-up shows afterwards; the same as the script unless given. */
    startup?: Attrs;
  }[] = [
    { name: 'empty storage', stored: {}, script: ['dark', null, null] },
    {
      name: 'all current keys',
      stored: { [keys.theme]: 'light', [keys.palette]: 'tritanopia', [keys.textScale]: 'large' },
      script: ['light', 'tritanopia', 'large'],
    },
    { name: 'capitalised LIGHT', stored: { [keys.theme]: 'LIGHT' }, script: ['dark', null, null] },
    {
      name: 'legacy keys only',
      stored: {
        [legacy.theme]: 'light',
        [legacy.palette]: 'high-contrast',
        [legacy.textScale]: 'x-large',
      },
      script: ['light', 'high-contrast', 'x-large'],
    },
    {
      name: 'current key wins over the legacy key',
      stored: { [keys.theme]: 'dark', [legacy.theme]: 'light', [keys.palette]: 'protanopia' },
      script: ['dark', 'protanopia', null],
    },
    {
      name: 'empty current value hides the legacy value',
      stored: { [keys.palette]: '', [legacy.palette]: 'deuteranopia' },
      script: ['dark', null, null],
    },
    {
      name: 'stored default palette and normal scale',
      stored: { [keys.palette]: 'default', [keys.textScale]: 'normal' },
      script: ['dark', null, null],
    },
    {
      name: 'unknown palette sepia is shown by the script, removed at start-up',
      stored: { [keys.palette]: 'sepia' },
      script: ['dark', 'sepia', null],
      startup: ['dark', null, null],
    },
    {
      name: 'unknown text scale',
      stored: { [keys.textScale]: 'LARGE' },
      script: ['dark', null, null],
    },
    {
      name: 'storage refuses every read',
      stored: { [keys.theme]: 'light' },
      failAll: true,
      script: ['dark', null, null],
    },
    {
      name: 'a refused palette read keeps the theme and stops',
      stored: { [keys.theme]: 'light', [keys.palette]: 'tritanopia', [keys.textScale]: 'large' },
      failingReads: [keys.palette],
      script: ['light', null, null],
    },
  ];

  it.each(cases)('$name', ({ stored, failingReads, failAll, script, startup }) => {
    const make = () => {
      const storage = new FakeStorage(stored);
      storage.failAllReads = failAll ?? false;
      for (const key of failingReads ?? []) storage.failingReads.add(key);
      return storage;
    };

    const scriptStorage = make();
    const scriptRoot = markupRoot();
    expect(() => runHeadScript(scriptRoot, scriptStorage)).not.toThrow();
    expect(attrs(scriptRoot)).toEqual(script);
    // The early script never migrates or writes.
    expect(scriptStorage.snapshot()).toEqual(stored);

    vi.stubGlobal('localStorage', make());
    const startupRoot = markupRoot();
    applyDisplayPreferences(startupRoot);
    expect(attrs(startupRoot)).toEqual(startup ?? script);

    // Start-up after the early script ends in the same state as start-up alone.
    vi.stubGlobal('localStorage', make());
    applyDisplayPreferences(scriptRoot);
    expect(attrs(scriptRoot)).toEqual(startup ?? script);
  });

  it('ends silently when local storage is missing altogether', () => {
    const root = markupRoot();
    const fakeDocument = { documentElement: root };
    const run = new Function('document', 'localStorage', inlineHeadScript());
    expect(() => run(fakeDocument, undefined)).not.toThrow();
    expect(attrs(root)).toEqual(['dark', null, null]);
  });
});
