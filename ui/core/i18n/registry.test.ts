import { describe, expect, it } from 'vitest';
import {
  REQUIRED_LOCALES,
  buildLocaleRegistry,
  chooseStartLocale,
  detectLocale,
  localeBcp47,
  lookupMessage,
  mergeMessages,
  type MessageTree,
} from './registry';

function catalogue(code: string, messages: MessageTree = {}) {
  return {
    meta: { code, nativeName: code, englishName: code, label: code.toUpperCase(), bcp47: code },
    messages,
  };
}

const ENGLISH: MessageTree = {
  common: { yes: 'Yes', no: 'No' },
  settings: { languageLabel: 'Language', title: 'Settings' },
  help: {
    faqItems: [
      { q: 'Q1', a: 'A1' },
      { q: 'Q2', a: 'A2' },
    ],
  },
};

function fullSet(overrides: Record<string, MessageTree> = {}) {
  return REQUIRED_LOCALES.map((code) =>
    catalogue(code, code === 'en' ? ENGLISH : (overrides[code] ?? {})),
  );
}

describe('detectLocale', () => {
  it.each([
    ['nb-NO', 'nb'],
    ['nn-NO', 'nb'],
    ['no', 'nb'],
    ['NB', 'nb'],
    ['de-AT', 'de'],
    ['fr-CA', 'fr'],
    ['es-MX', 'es'],
    ['it', 'it'],
    ['zh-CN', 'zh'],
    ['zh-Hans', 'zh'],
    ['zh-Hans-TW', 'zh'],
    ['zh-SG', 'zh'],
    ['zh-Hant', 'zh'],
    ['zh', 'zh'],
    ['zh-TW', 'en'],
    ['zh-HK', 'en'],
    ['zh-Hant-TW', 'en'],
    ['pt-BR', 'en'],
    ['en-GB', 'en'],
    ['sv-SE', 'en'],
    ['', 'en'],
  ])('%s → %s', (tag, expected) => {
    expect(detectLocale(tag)).toBe(expected);
  });
});

describe('chooseStartLocale', () => {
  it.each([
    ['stored known code wins', 'fr', 'de-DE', 'fr'],
    ['stored unknown code is ignored', 'sv', 'de-DE', 'de'],
    ['no system language at all', null, null, 'nb'],
    ['stored code wins without system language', 'it', null, 'it'],
    ['empty system language detects from "en"', null, '', 'en'],
    ['system language is detected', null, 'nn-NO', 'nb'],
    ['traditional Chinese falls back to English', null, 'zh-TW', 'en'],
  ])('%s', (_name, stored, system, expected) => {
    expect(chooseStartLocale(stored, system)).toBe(expected);
  });
});

describe('localeBcp47', () => {
  it.each([
    ['en', 'en-US'],
    ['nb', 'nb-NO'],
    ['zh', 'zh-CN'],
    ['he', 'he-IL'],
    ['sv', 'en-US'],
    ['toString', 'en-US'],
  ])('%s → %s', (code, tag) => {
    expect(localeBcp47(code)).toBe(tag);
  });
});

describe('mergeMessages', () => {
  it('merges objects deeply, replaces lists and other values whole', () => {
    const base: MessageTree = {
      a: { x: '1', y: '2', deep: { p: 'p', q: 'q' } },
      list: [
        { q: '1', a: '1' },
        { q: '2', a: '2' },
      ],
      text: 'base',
      onlyBase: 'kept',
      objectToText: { inner: 'i' },
    };
    const overlay: MessageTree = {
      a: { y: 'Y', deep: { q: 'Q' } },
      list: [{ q: 'only', a: 'one' }],
      text: null,
      onlyOverlay: 'added',
      objectToText: 'flat',
    };
    const baseCopy = structuredClone(base);
    const overlayCopy = structuredClone(overlay);
    expect(mergeMessages(base, overlay)).toEqual({
      a: { x: '1', y: 'Y', deep: { p: 'p', q: 'Q' } },
      list: [{ q: 'only', a: 'one' }],
      text: null,
      onlyBase: 'kept',
      objectToText: 'flat',
      onlyOverlay: 'added',
    });
    expect(base).toEqual(baseCopy);
    expect(overlay).toEqual(overlayCopy);
  });

  it('an empty list replaces the base list', () => {
    expect(mergeMessages({ l: ['a', 'b'] }, { l: [] })).toEqual({ l: [] });
  });

  it('a text over an object replaces it, an object over a text replaces it', () => {
    expect(mergeMessages({ a: 'text' }, { a: { b: 'c' } })).toEqual({ a: { b: 'c' } });
  });
});

describe('buildLocaleRegistry', () => {
  it.each([
    ['no files', [], 'No desktop locale files found under ui/locales/.'],
    [
      'duplicate code',
      [catalogue('en', ENGLISH), catalogue('de'), catalogue('de')],
      'Duplicate desktop locale code "de".',
    ],
    [
      'no English',
      REQUIRED_LOCALES.filter((c) => c !== 'en').map((c) => catalogue(c)),
      'English (en) desktop locale is required.',
    ],
    [
      'first missing required locale in order',
      [catalogue('en', ENGLISH), catalogue('nb'), catalogue('fr')],
      'Missing desktop locale file for "de" under ui/locales/.',
    ],
    [
      'missing Chinese',
      fullSet().filter((c) => c.meta.code !== 'zh'),
      'Missing desktop locale file for "zh" under ui/locales/.',
    ],
  ])('fails on %s', (_name, files, message) => {
    expect(() => buildLocaleRegistry(files)).toThrow(new Error(message));
  });

  it('reports a duplicate before a missing English catalogue', () => {
    expect(() => buildLocaleRegistry([catalogue('de'), catalogue('de')])).toThrow(
      'Duplicate desktop locale code "de".',
    );
  });

  it('refuses a file without a language code', () => {
    expect(() => buildLocaleRegistry([{ messages: {} }])).toThrow(/meta/);
  });

  it('merges every language over English and sets its word for "Language"', () => {
    const registry = buildLocaleRegistry([
      ...fullSet({
        nb: {
          common: { yes: 'Ja' },
          help: { faqItems: [{ q: 'Spørsmål', a: 'Svar' }] },
        },
        zh: { settings: { languageLabel: 'wrong' } },
      }),
      catalogue('sv', { common: { yes: 'Ja' } }),
    ]);
    expect(registry.messages.nb).toEqual({
      common: { yes: 'Ja', no: 'No' },
      settings: { languageLabel: 'Språk', title: 'Settings' },
      help: { faqItems: [{ q: 'Spørsmål', a: 'Svar' }] },
    });
    expect(lookupMessage(registry.messages.zh, 'settings.languageLabel')).toBe('语言');
    expect(lookupMessage(registry.messages.de, 'settings.languageLabel')).toBe('Sprache');
    expect(lookupMessage(registry.messages.en, 'settings.languageLabel')).toBe('Language');
    // A language without a label of its own keeps the English word.
    expect(lookupMessage(registry.messages.sv, 'settings.languageLabel')).toBe('Language');
    // Merged trees are copies: changing one leaves English untouched.
    (registry.messages.de.common as MessageTree).yes = 'Ja';
    expect(lookupMessage(registry.messages.en, 'common.yes')).toBe('Yes');
    expect(lookupMessage(ENGLISH, 'common.yes')).toBe('Yes');
  });

  it('creates the settings section when English has none', () => {
    const files = REQUIRED_LOCALES.map((code) => catalogue(code, code === 'en' ? { a: 'b' } : {}));
    const registry = buildLocaleRegistry(files);
    expect(registry.messages.fr).toEqual({ a: 'b', settings: { languageLabel: 'Langue' } });
  });

  it('lists selectable languages in selector order, whatever the file order', () => {
    const registry = buildLocaleRegistry([...fullSet()].reverse());
    expect(registry.selectableLocales.map((m) => m.code)).toEqual([...REQUIRED_LOCALES]);
  });

  it('accepts module records of JSON imports', () => {
    const registry = buildLocaleRegistry(fullSet().map((file) => ({ default: file })));
    expect(registry.codes).toHaveLength(7);
  });
});

describe('lookupMessage', () => {
  it.each([
    ['common.yes', 'Yes'],
    ['common', { yes: 'Yes', no: 'No' }],
    ['common.maybe', undefined],
    ['common.yes.deeper', undefined],
    ['toString', undefined],
    ['help.faqItems', ENGLISH.help && (ENGLISH.help as MessageTree).faqItems],
  ])('%s', (key, expected) => {
    expect(lookupMessage(ENGLISH, key)).toEqual(expected);
  });
});
