/**
 * The localisation instance: vue-i18n in Composition API mode over the
 * merged catalogues, with catalogue texts treated as plain text with `{name}`
 * placeholders. The application's instance is created when this module is
 * evaluated, with the starting language.
 */
import { createI18n, type I18n, type LocaleMessages, type VueMessageType } from 'vue-i18n';
import { localeRegistry } from './catalogues';
import { plainTextCompiler } from './messageCompiler';
import {
  chooseStartLocale,
  isPlainObject,
  localeBcp47,
  lookupMessage,
  type LocaleRegistry,
  type MessageTree,
  type MessageValue,
} from './registry';
import { APP_LOCALE_KEY, APP_LOCALE_LEGACY_KEY, readMigrated } from './storage';

// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export type AppI18n = I18n<Record<string, MessageTree>, {}, {}, string, false>;
export type NamedValues = Record<string, unknown>;

/** Creates a localisation instance over a registry's merged messages. */
export function createLocaleI18n(registry: LocaleRegistry, locale: string): AppI18n {
  const messages: Record<string, MessageTree> = {};
  for (const code of registry.codes) messages[code] = registry.messages[code];
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale,
    fallbackLocale: 'en',
    // Catalogue trees hold only texts and lists of text records.
    messages: messages as unknown as LocaleMessages<Record<string, VueMessageType>>,
    messageCompiler: plainTextCompiler,
    // Keys are plain dotted paths (no bracket syntax).
    messageResolver: (tree, path) =>
      isPlainObject(tree) ? (lookupMessage(tree, path) ?? null) : null,
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
    escapeParameter: false,
  }) as unknown as AppI18n;
}

/**
 * The system's language tag: the empty text when the system reports none,
 * null when it cannot be obtained at all.
 */
export function readSystemLanguageTag(): string | null {
  try {
    if (typeof navigator === 'undefined' || navigator === null) return null;
    const tag: unknown = navigator.language;
    return typeof tag === 'string' ? tag : '';
  } catch {
    return null;
  }
}

/** The language the application starts in (stored choice, else detection). */
export function startLocale(): string {
  return chooseStartLocale(
    readMigrated(APP_LOCALE_KEY, APP_LOCALE_LEGACY_KEY),
    readSystemLanguageTag(),
  );
}

/** The application's localisation instance. */
export const i18n: AppI18n = createLocaleI18n(localeRegistry, startLocale());

/** The application's localisation instance, to be installed on the root component. */
export function createAppI18n(): AppI18n {
  return i18n;
}

/** The current interface language. */
export function currentLocale(): string {
  return i18n.global.locale.value;
}

/**
 * Text of a key in the current language with its placeholders filled; falls
 * back to English, then to the key itself. Usable outside components.
 */
export function t(key: string, named?: NamedValues): string {
  return named ? i18n.global.t(key, named) : i18n.global.t(key);
}

// Plural rules are made once per language: like the formatters, making them loads locale data.
const pluralRules = new Map<string, Intl.PluralRules>();

function pluralRulesOf(locale: string): Intl.PluralRules {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(localeBcp47(locale));
    pluralRules.set(locale, rules);
  }
  return rules;
}

/**
 * Like `t`, for a text about `count` things: where the current language uses its singular
 * for that count (Intl plural rules), the text of the key with "One" appended, when the
 * catalogue has one; otherwise the key's own text. Catalogue texts have no plural syntax.
 */
export function tCount(key: string, count: number, named: NamedValues = {}): string {
  const singular = `${key}One`;
  return pluralRulesOf(currentLocale()).select(count) === 'one' &&
    rawMessage(singular) !== undefined
    ? t(singular, named)
    : t(key, named);
}

/** Text of `key` when the catalogue has it (in any language), otherwise `fallback` (the key itself: a raw text or error code shows as it is). */
export function tKnown(key: string, fallback: string = key, named?: NamedValues): string {
  return rawMessage(key) !== undefined ? t(key, named) : fallback;
}

/**
 * The value stored at a key in the current language's merged catalogue
 * (texts, or lists such as `help.faqItems`); undefined when absent.
 */
export function rawMessage(key: string): MessageValue | undefined {
  const merged = localeRegistry.messages[currentLocale()] ?? localeRegistry.messages.en;
  const value = lookupMessage(merged, key);
  return value === undefined && merged !== localeRegistry.messages.en
    ? lookupMessage(localeRegistry.messages.en, key)
    : value;
}
