import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h, nextTick } from 'vue';
import { buildLocaleRegistry, REQUIRED_LOCALES, type MessageTree } from './registry';
import { createLocaleI18n, currentLocale, i18n, rawMessage, t, tCount } from './i18n';
import { fillPlaceholders } from './messageCompiler';

const ENGLISH: MessageTree = {
  greet: 'Hello {name}',
  onlyEnglish: 'English only',
  count: '{count} packages',
  twice: '{a} and {a}',
  special: {
    pipe: 'Yes | No',
    at: 'Write to support@example.com',
    linked: 'See @:greet',
    colon: 'Mode: Free',
    lone: 'Set {not closed',
    empty: 'Braces {} and { name } stay',
    literal: "A {'literal'} text",
    percent: '100% {percent}%',
  },
  list: [{ q: 'Q', a: 'A' }],
};

function fakeI18n(locale: string) {
  const files = REQUIRED_LOCALES.map((code) => ({
    meta: { code, nativeName: code, englishName: code, label: code, bcp47: code },
    messages: code === 'en' ? ENGLISH : code === 'nb' ? { greet: 'Hei {name}' } : {},
  }));
  return createLocaleI18n(buildLocaleRegistry(files), locale);
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('localisation instance', () => {
  it.each([
    ['text of the current language', 'nb', 'greet', { name: 'Kari' }, 'Hei Kari'],
    ['falls back to English', 'nb', 'onlyEnglish', undefined, 'English only'],
    [
      'unknown key gives the key',
      'nb',
      'home.modeValues.unknown',
      undefined,
      'home.modeValues.unknown',
    ],
    ['a section is not a text', 'en', 'special', undefined, 'special'],
    ['a list is not a text', 'en', 'list', undefined, 'list'],
    ['keys are dotted paths only', 'en', "special['pipe']", undefined, "special['pipe']"],
    ['zero fills in', 'en', 'count', { count: 0 }, '0 packages'],
    ['repeated placeholder', 'en', 'twice', { a: 'x' }, 'x and x'],
    ['missing value stays as written', 'en', 'greet', {}, 'Hello {name}'],
    ['pipe is plain text', 'en', 'special.pipe', undefined, 'Yes | No'],
    ['at sign is plain text', 'en', 'special.at', undefined, 'Write to support@example.com'],
    ['no linked messages', 'en', 'special.linked', undefined, 'See @:greet'],
    ['colon is plain text', 'en', 'special.colon', undefined, 'Mode: Free'],
    ['lone brace stays', 'en', 'special.lone', undefined, 'Set {not closed'],
    ['other braces stay', 'en', 'special.empty', { name: 'x' }, 'Braces {} and { name } stay'],
    ['no literal syntax', 'en', 'special.literal', undefined, "A {'literal'} text"],
    ['percent', 'en', 'special.percent', { percent: 42 }, '100% 42%'],
  ])('%s', (_name, locale, key, named, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { global } = fakeI18n(locale);
    expect(named ? global.t(key, named) : global.t(key)).toBe(expected);
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it('fills placeholder values as plain text', () => {
    const { global } = fakeI18n('en');
    expect(global.t('greet', { name: '{count} <b>@:x</b>' })).toBe('Hello {count} <b>@:x</b>');
  });

  it('switching the current language changes the texts at once, also in components', async () => {
    const i18nInstance = fakeI18n('en');
    const root = document.createElement('div');
    const app = createApp(
      defineComponent({ setup: () => () => h('p', i18nInstance.global.t('greet', { name: 'A' })) }),
    );
    app.use(i18nInstance);
    app.mount(root);
    expect(root.textContent).toBe('Hello A');
    i18nInstance.global.locale.value = 'nb';
    await nextTick();
    expect(root.textContent).toBe('Hei A');
    app.unmount();
  });
});

describe('application instance', () => {
  it('translates the shipped catalogues outside components', () => {
    const before = currentLocale();
    try {
      i18n.global.locale.value = 'en';
      expect(t('home.mode')).toBe('Mode');
      expect(t('common.bootstrapFatal', { message: 'boom' })).toBe('Could not start the app: boom');
      expect(t('leads.status.closed')).toBe('leads.status.closed');
      expect(t('settings.languageLabel')).toBe('Language');
      i18n.global.locale.value = 'de';
      expect(t('settings.languageLabel')).toBe('Sprache');
    } finally {
      i18n.global.locale.value = before;
    }
  });

  it.each([
    // language, count, text
    ['en', 1, '1 lead exported to a.csv.'],
    ['en', 0, '0 leads exported to a.csv.'],
    ['en', 2, '2 leads exported to a.csv.'],
    ['de', 1, '1 Lead nach a.csv exportiert.'],
    ['de', 5, '5 Leads nach a.csv exportiert.'],
    // French uses its singular for zero too.
    ['fr', 0, '0 lead exporté vers a.csv.'],
    ['fr', 2, '2 leads exportés vers a.csv.'],
    ['zh', 1, '已将 1 个线索导出到 a.csv。'],
  ])('counts in %s: %i', (language, count, text) => {
    const before = currentLocale();
    try {
      i18n.global.locale.value = language;
      expect(tCount('leadExport.done', count, { count, name: 'a.csv' })).toBe(text);
    } finally {
      i18n.global.locale.value = before;
    }
  });

  it('counts with the plain key where the catalogue has no singular', () => {
    const before = currentLocale();
    try {
      i18n.global.locale.value = 'en';
      expect(tCount('shell.conn.plugins', 1, { count: 1 })).toBe('Plugins: 1');
    } finally {
      i18n.global.locale.value = before;
    }
  });

  it('gives the raw FAQ list of the current language', () => {
    const before = currentLocale();
    try {
      i18n.global.locale.value = 'en';
      const faq = rawMessage('help.faqItems') as { q: string; a: string }[];
      expect(faq).toHaveLength(7);
      expect(faq[0].q).toBe('Where is my data stored?');
      expect(rawMessage('help.noSuchList')).toBeUndefined();
    } finally {
      i18n.global.locale.value = before;
    }
  });
});

describe('fillPlaceholders', () => {
  it.each([
    ['{a}{b}', { a: 1, b: 2 }, '12'],
    ['{a} {unknown}', { a: null }, '{a} {unknown}'],
    ['{{a}}', { a: 'x' }, '{x}'],
    ['{ a }', { a: 'x' }, '{ a }'],
    ['{1}', { 1: 'x' }, '{1}'],
  ])('%s', (text, values, expected) => {
    expect(fillPlaceholders(text, (name) => (values as Record<string, unknown>)[name])).toBe(
      expected,
    );
  });
});
