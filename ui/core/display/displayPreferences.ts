/**
 * Display preferences of this device: theme, colour palette and text size.
 *
 * The values live in local storage only and are mirrored as attributes on the
 * document's root element, where they select the token sets of
 * `assets/styles/tokens.css` and `assets/styles/base.css`. The inline script in
 * the head of `index.html` applies the same keys before the first paint; keep
 * the two in step.
 *
 * Nothing here ever throws: local storage can be missing or refuse access, and
 * then the defaults (dark, standard palette, normal text) apply.
 */

export type Theme = 'dark' | 'light';
export type Palette = 'default' | 'high-contrast' | 'deuteranopia' | 'protanopia' | 'tritanopia';
export type TextScale = 'normal' | 'large' | 'x-large';

export interface DisplayPreferences {
  theme: Theme;
  palette: Palette;
  textScale: TextScale;
}

export type DisplayPreferenceName = keyof DisplayPreferences;

export const THEMES: readonly Theme[] = ['dark', 'light'];
export const PALETTES: readonly Palette[] = [
  'default',
  'high-contrast',
  'deuteranopia',
  'protanopia',
  'tritanopia',
];
export const TEXT_SCALES: readonly TextScale[] = ['normal', 'large', 'x-large'];

export const displayPreferenceDefaults: Readonly<DisplayPreferences> = Object.freeze({
  theme: 'dark',
  palette: 'default',
  textScale: 'normal',
});

export const displayPreferenceStorageKeys = Object.freeze({
  theme: 'quorvel.display.theme',
  palette: 'quorvel.display.palette',
  textScale: 'quorvel.display.textScale',
} as const satisfies Record<DisplayPreferenceName, string>);

/** Keys written by earlier builds; a read moves their value to the current key. */
export const legacyDisplayPreferenceStorageKeys = Object.freeze({
  theme: 'tradewisp.display.theme',
  palette: 'tradewisp.display.palette',
  textScale: 'tradewisp.display.textScale',
} as const satisfies Record<DisplayPreferenceName, string>);

export const displayPreferenceAttributes = Object.freeze({
  theme: 'data-quorvel-theme',
  palette: 'data-quorvel-palette',
  textScale: 'data-quorvel-text-scale',
} as const satisfies Record<DisplayPreferenceName, string>);

export function normalizeTheme(value: string | null | undefined): Theme {
  return value === 'light' ? 'light' : 'dark';
}

export function normalizePalette(value: string | null | undefined): Palette {
  return (PALETTES as readonly (string | null | undefined)[]).includes(value)
    ? (value as Palette)
    : 'default';
}

export function normalizeTextScale(value: string | null | undefined): TextScale {
  return value === 'large' || value === 'x-large' ? value : 'normal';
}

const normalizers: {
  [K in DisplayPreferenceName]: (v: string | null | undefined) => DisplayPreferences[K];
} = {
  theme: normalizeTheme,
  palette: normalizePalette,
  textScale: normalizeTextScale,
};

/** Resolving the global itself can throw (storage disabled by policy). */
function storage(): Storage {
  return globalThis.localStorage;
}

function ignoreFailure(action: () => void): void {
  try {
    action();
  } catch {
    // Storage refused the write; the value read is still used.
  }
}

/**
 * The stored text of one preference, or undefined. A value found only under the
 * legacy key is moved to the current key. Throws only when reading itself fails.
 */
export function readDisplayPreference(name: DisplayPreferenceName): string | undefined {
  const store = storage();
  const current = store.getItem(displayPreferenceStorageKeys[name]);
  if (current !== null) return current;
  const legacyKey = legacyDisplayPreferenceStorageKeys[name];
  const legacy = store.getItem(legacyKey);
  if (legacy === null) return undefined;
  ignoreFailure(() => {
    store.setItem(displayPreferenceStorageKeys[name], legacy);
    store.removeItem(legacyKey);
  });
  return legacy;
}

function readNormalized<K extends DisplayPreferenceName>(name: K): DisplayPreferences[K] {
  try {
    return normalizers[name](readDisplayPreference(name));
  } catch {
    return displayPreferenceDefaults[name];
  }
}

/**
 * Reads the three preferences in order; once a read fails, the remaining ones
 * keep their defaults.
 */
function readAll(): DisplayPreferences {
  const prefs: DisplayPreferences = { ...displayPreferenceDefaults };
  try {
    prefs.theme = normalizeTheme(readDisplayPreference('theme'));
    prefs.palette = normalizePalette(readDisplayPreference('palette'));
    prefs.textScale = normalizeTextScale(readDisplayPreference('textScale'));
  } catch {
    // Keep the defaults for whatever was not read.
  }
  return prefs;
}

function setOrRemove(root: Element, attribute: string, value: string | null): void {
  if (value === null) root.removeAttribute(attribute);
  else root.setAttribute(attribute, value);
}

/** Sets the root attributes from the stored, normalised preferences. Never throws. */
export function applyDisplayPreferences(root: Element): void {
  try {
    const prefs = readAll();
    root.setAttribute(displayPreferenceAttributes.theme, prefs.theme);
    setOrRemove(
      root,
      displayPreferenceAttributes.palette,
      prefs.palette === 'default' ? null : prefs.palette,
    );
    setOrRemove(
      root,
      displayPreferenceAttributes.textScale,
      prefs.textScale === 'normal' ? null : prefs.textScale,
    );
  } catch {
    // A root that refuses attributes keeps what it has.
  }
}

export function getTheme(): Theme {
  return readNormalized('theme');
}

export function getPalette(): Palette {
  return readNormalized('palette');
}

export function getTextScale(): TextScale {
  return readNormalized('textScale');
}

function writeDisplayPreference<K extends DisplayPreferenceName>(
  root: Element,
  name: K,
  value: DisplayPreferences[K],
): void {
  ignoreFailure(() => {
    const store = storage();
    if (value === displayPreferenceDefaults[name]) {
      ignoreFailure(() => store.removeItem(displayPreferenceStorageKeys[name]));
      ignoreFailure(() => store.removeItem(legacyDisplayPreferenceStorageKeys[name]));
    } else {
      ignoreFailure(() => store.setItem(displayPreferenceStorageKeys[name], value));
      ignoreFailure(() => store.removeItem(legacyDisplayPreferenceStorageKeys[name]));
    }
  });
  applyDisplayPreferences(root);
}

export function setTheme(root: Element, value: Theme): void {
  writeDisplayPreference(root, 'theme', value);
}

export function setPalette(root: Element, value: Palette): void {
  writeDisplayPreference(root, 'palette', value);
}

export function setTextScale(root: Element, value: TextScale): void {
  writeDisplayPreference(root, 'textScale', value);
}
