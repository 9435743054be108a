import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { i18n, startLocale, t } from './i18n';
import {
  effectiveLocaleFor,
  parseFormatChoice,
  useLocaleSettingsStore,
  type FormatMode,
} from './localeSettings';
import {
  APP_LOCALE_KEY,
  APP_LOCALE_LEGACY_KEY,
  FORMAT_LOCALE_KEY,
  FORMAT_LOCALE_LEGACY_KEY,
} from './storage';
import { applyTextDirection, textDirectionOf } from './textDirection';

function setSystemLanguage(tag: string | undefined) {
  vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(tag as string);
}

/** A fresh store as after a page reload (storage kept). */
function freshStore() {
  setActivePinia(createPinia());
  return useLocaleSettingsStore();
}

beforeEach(() => {
  localStorage.clear();
  i18n.global.locale.value = 'en';
  document.documentElement.removeAttribute('dir');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('starting language', () => {
  it.each([
    ['stored current key', { [APP_LOCALE_KEY]: 'de' }, 'fr-FR', 'de'],
    ['stored legacy key', { [APP_LOCALE_LEGACY_KEY]: 'it' }, 'fr-FR', 'it'],
    [
      'current key before legacy key',
      { [APP_LOCALE_KEY]: 'es', [APP_LOCALE_LEGACY_KEY]: 'it' },
      'fr-FR',
      'es',
    ],
    ['unknown stored code', { [APP_LOCALE_KEY]: 'sv' }, 'fr-FR', 'fr'],
    ['nothing stored', {}, 'nn-NO', 'nb'],
    ['empty system language', {}, '', 'en'],
  ])('%s', (_name, stored, system, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    setSystemLanguage(system);
    expect(startLocale()).toBe(expected);
  });

  it('migrates a legacy code on read and leaves an unknown code in place', () => {
    localStorage.setItem(APP_LOCALE_LEGACY_KEY, 'zh');
    startLocale();
    expect(localStorage.getItem(APP_LOCALE_KEY)).toBe('zh');
    expect(localStorage.getItem(APP_LOCALE_LEGACY_KEY)).toBeNull();

    localStorage.setItem(APP_LOCALE_KEY, 'sv');
    setSystemLanguage('de-DE');
    expect(startLocale()).toBe('de');
    expect(localStorage.getItem(APP_LOCALE_KEY)).toBe('sv');
  });
});

describe('parseFormatChoice', () => {
  it.each([
    ['{"mode":"custom","customLocale":"en-GB"}', { mode: 'custom', customLocale: 'en-GB' }],
    ['{"customLocale":"","mode":"app"}', { mode: 'app', customLocale: '' }],
    ['{"mode":"other","customLocale":"en-GB"}', null],
    ['{"mode":"system"}', null],
    ['{"mode":"system","customLocale":5}', null],
    ['["system",""]', null],
    ['null', null],
    ['not json', null],
    [null, null],
  ])('%s', (text, expected) => {
    expect(parseFormatChoice(text)).toEqual(expected);
  });
});

describe('effective format locale', () => {
  it.each<[FormatMode, string, string, string]>([
    ['system', 'de-CH', '', 'de-CH'],
    ['app', 'de-CH', 'en-GB', 'zh-CN'],
    ['custom', 'de-CH', ' en-GB ', 'en-GB'],
    ['custom', 'de-CH', '', 'zh-CN'],
    ['custom', 'de-CH', '   ', 'zh-CN'],
  ])('%s with custom "%s"', (mode, system, custom, expected) => {
    expect(effectiveLocaleFor(mode, system, 'zh', custom)).toBe(expected);
  });
});

describe('localeSettings store', () => {
  it('starts from the system, the current language and nothing stored', () => {
    setSystemLanguage('de-AT');
    i18n.global.locale.value = 'fr';
    const store = freshStore();
    expect(store.appLocale).toBe('fr');
    expect(store.systemLocale).toBe('de-AT');
    expect(store.formatMode).toBe('system');
    expect(store.customLocale).toBe('fr-FR');
    expect(store.effectiveFormatLocale).toBe('de-AT');
  });

  it('uses "nb-NO" when the system reports no language', () => {
    setSystemLanguage('');
    expect(freshStore().systemLocale).toBe('nb-NO');
  });

  it.each([
    ['current key', FORMAT_LOCALE_KEY],
    ['legacy key', FORMAT_LOCALE_LEGACY_KEY],
  ])('reads the stored format choice from the %s', (_name, key) => {
    localStorage.setItem(key, '{"mode":"custom","customLocale":"en-GB"}');
    const store = freshStore();
    expect(store.formatMode).toBe('custom');
    expect(store.customLocale).toBe('en-GB');
    expect(store.effectiveFormatLocale).toBe('en-GB');
    expect(localStorage.getItem(FORMAT_LOCALE_KEY)).toBe(
      '{"mode":"custom","customLocale":"en-GB"}',
    );
    expect(localStorage.getItem(FORMAT_LOCALE_LEGACY_KEY)).toBeNull();
  });

  it.each(['{"mode":"custom"}', 'garbage', '{"mode":"app","customLocale":""}'])(
    'a damaged or empty stored choice %s gives the defaults',
    (text) => {
      localStorage.setItem(FORMAT_LOCALE_KEY, text);
      i18n.global.locale.value = 'it';
      const store = freshStore();
      expect(store.customLocale).toBe('it-IT');
      expect(store.formatMode).toBe(text.includes('"app"') ? 'app' : 'system');
    },
  );

  it('setAppLocale switches the texts at once, persists and deletes the legacy key', () => {
    localStorage.setItem(APP_LOCALE_LEGACY_KEY, 'de');
    const store = freshStore();
    store.setAppLocale('nb');
    expect(store.appLocale).toBe('nb');
    expect(i18n.global.locale.value).toBe('nb');
    expect(t('settings.languageLabel')).toBe('Språk');
    expect(localStorage.getItem(APP_LOCALE_KEY)).toBe('nb');
    expect(localStorage.getItem(APP_LOCALE_LEGACY_KEY)).toBeNull();
    expect(startLocale()).toBe('nb');
  });

  it('setAppLocale sets and removes the right-to-left direction', () => {
    const store = freshStore();
    store.setAppLocale('ar');
    expect(document.documentElement.getAttribute('dir')).toBe('rtl');
    store.setAppLocale('de');
    expect(document.documentElement.hasAttribute('dir')).toBe(false);
  });

  it('setAppLocale reports a failed write after changing the language, without direction', () => {
    const store = freshStore();
    document.documentElement.setAttribute('dir', 'rtl');
    const full = {
      getItem: () => null,
      removeItem: () => {},
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    vi.spyOn(window, 'localStorage', 'get').mockReturnValue(full as unknown as Storage);
    expect(() => store.setAppLocale('de')).toThrow('QuotaExceededError');
    expect(store.appLocale).toBe('de');
    expect(i18n.global.locale.value).toBe('de');
    expect(document.documentElement.getAttribute('dir')).toBe('rtl');
  });

  it('stores the pair in member order and restores the custom tag after a reload', () => {
    localStorage.setItem(FORMAT_LOCALE_LEGACY_KEY, '{"mode":"system","customLocale":"x"}');
    localStorage.setItem(FORMAT_LOCALE_KEY, '{"mode":"system","customLocale":""}');
    setSystemLanguage('sv-SE');
    let store = freshStore();
    store.setCustomLocale('  de-CH  ');
    expect(store.formatMode).toBe('custom');
    expect(store.customLocale).toBe('de-CH');
    expect(localStorage.getItem(FORMAT_LOCALE_KEY)).toBe(
      '{"mode":"custom","customLocale":"de-CH"}',
    );
    expect(localStorage.getItem(FORMAT_LOCALE_LEGACY_KEY)).toBeNull();

    store.setFormatMode('system');
    expect(store.effectiveFormatLocale).toBe('sv-SE');
    expect(localStorage.getItem(FORMAT_LOCALE_KEY)).toBe(
      '{"mode":"system","customLocale":"de-CH"}',
    );

    store = freshStore();
    expect(store.formatMode).toBe('system');
    store.setFormatMode('custom');
    expect(store.effectiveFormatLocale).toBe('de-CH');
  });

  it('app mode follows the interface language', () => {
    const store = freshStore();
    store.setFormatMode('app');
    store.setAppLocale('zh');
    expect(store.effectiveFormatLocale).toBe('zh-CN');
    expect(store.formatDayLong('2026-04-06')).toBe(
      new Intl.DateTimeFormat('zh-CN', { dateStyle: 'medium' }).format(new Date(2026, 3, 6)),
    );
  });

  it('formatting never fails on a malformed custom tag', () => {
    const store = freshStore();
    store.setAppLocale('de');
    store.setCustomLocale('en_US');
    expect(store.effectiveFormatLocale).toBe('en_US');
    expect(store.formatNumber(1234567.89)).toBe('1.234.567,89');
    expect(store.formatDayShort('2026-04-06')).toBe('06.04.');
  });
});

describe('text direction', () => {
  it.each([
    ['ar-SA', 'rtl'],
    ['he-IL', 'rtl'],
    ['en-US', 'ltr'],
    ['zh-CN', 'ltr'],
    ['not a tag!', 'ltr'],
  ])('%s is %s', (tag, direction) => {
    expect(textDirectionOf(tag)).toBe(direction);
  });

  it('falls back to the known right-to-left languages without platform text data', () => {
    const proto = Intl.Locale.prototype as unknown as Record<string, unknown>;
    const saved = Object.getOwnPropertyDescriptors(proto);
    try {
      for (const name of ['getTextInfo', 'textInfo']) {
        if (name in proto)
          Object.defineProperty(proto, name, { value: undefined, configurable: true });
      }
      expect(textDirectionOf('he-IL')).toBe('rtl');
      expect(textDirectionOf('de-DE')).toBe('ltr');
    } finally {
      for (const name of ['getTextInfo', 'textInfo']) {
        if (saved[name]) Object.defineProperty(proto, name, saved[name]);
        else delete proto[name];
      }
    }
  });

  it.each([
    ['he', 'rtl'],
    ['en', null],
    ['xx', null],
  ])('applyTextDirection for %s', (code, dir) => {
    const root = document.createElement('html');
    root.setAttribute('dir', 'rtl');
    applyTextDirection(root, code);
    expect(root.getAttribute('dir')).toBe(dir);
  });
});
