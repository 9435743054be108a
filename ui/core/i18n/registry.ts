/**
 * Message catalogue registry: the language records, the checks that the
 * shipped catalogue set is complete, and the merge of every language over
 * English. Everything here is pure so that it can be exercised with fake
 * catalogue sets.
 */

/** A tree of messages: objects whose leaves are texts (or, for a few keys, lists of records). */
export type MessageValue = string | MessageTree | MessageValue[] | null | number | boolean;
export interface MessageTree {
  [key: string]: MessageValue;
}

export interface LocaleMeta {
  code: string;
  nativeName: string;
  englishName: string;
  label: string;
  bcp47: string;
}

export interface CatalogueFile {
  meta: LocaleMeta;
  messages: MessageTree;
}

export const REQUIRED_LOCALES = ['en', 'nb', 'de', 'fr', 'es', 'it', 'zh'] as const;
export type AppLocaleCode = (typeof REQUIRED_LOCALES)[number];

export const LOCALES_FOLDER = 'ui/locales/';

/** Formatting and direction tag of a language code; see `localeBcp47`. */
export const LOCALE_BCP47: Readonly<Record<string, string>> = Object.freeze({
  en: 'en-US',
  nb: 'nb-NO',
  de: 'de-DE',
  fr: 'fr-FR',
  es: 'es-ES',
  it: 'it-IT',
  zh: 'zh-CN',
  ar: 'ar-SA',
  he: 'he-IL',
});

/** Each language's own word for "Language". */
export const LANGUAGE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  en: 'Language',
  nb: 'Språk',
  de: 'Sprache',
  fr: 'Langue',
  es: 'Idioma',
  it: 'Lingua',
  zh: '语言',
});

export function localeBcp47(code: string): string {
  return Object.prototype.hasOwnProperty.call(LOCALE_BCP47, code) ? LOCALE_BCP47[code] : 'en-US';
}

export function isRequiredLocale(code: unknown): code is AppLocaleCode {
  return typeof code === 'string' && (REQUIRED_LOCALES as readonly string[]).includes(code);
}

export function isPlainObject(value: unknown): value is MessageTree {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Merges `overlay` over `base` and returns a new tree. Nested objects are
 * merged member by member; any other overlay value (text, list, null)
 * replaces the base value whole. Neither input is changed.
 */
export function mergeMessages(base: MessageTree, overlay: MessageTree): MessageTree {
  const result: MessageTree = { ...base };
  for (const [key, value] of Object.entries(overlay)) {
    const current = result[key];
    result[key] =
      isPlainObject(value) && isPlainObject(current) ? mergeMessages(current, value) : value;
  }
  return result;
}

export interface LocaleRegistry {
  /** Catalogue codes in the order the files were given. */
  readonly codes: readonly string[];
  /** Language record of each catalogue, by code. */
  readonly meta: Readonly<Record<string, LocaleMeta>>;
  /** Each language merged over English, by code. */
  readonly messages: Readonly<Record<string, MessageTree>>;
  /** Records for the language selector, in the order of `REQUIRED_LOCALES`. */
  readonly selectableLocales: readonly LocaleMeta[];
}

function toCatalogue(value: unknown): CatalogueFile {
  const candidate = isPlainObject(value) && isPlainObject(value.default) ? value.default : value;
  if (!isPlainObject(candidate) || !isPlainObject(candidate.meta)) {
    throw new Error(`Invalid desktop locale file under ${LOCALES_FOLDER}: missing "meta".`);
  }
  const { meta, messages } = candidate;
  if (typeof meta.code !== 'string' || meta.code === '') {
    throw new Error(`Invalid desktop locale file under ${LOCALES_FOLDER}: missing "meta.code".`);
  }
  const text = (v: unknown): string => (typeof v === 'string' ? v : '');
  return {
    meta: {
      code: meta.code,
      nativeName: text(meta.nativeName),
      englishName: text(meta.englishName),
      label: text(meta.label),
      bcp47: text(meta.bcp47),
    },
    messages: isPlainObject(messages) ? messages : {},
  };
}

/**
 * Checks a set of catalogue files and builds the merged messages of each
 * language. Accepts the parsed JSON documents or the module records that a
 * JSON import yields (`{ default: document }`). Throws with the text of the
 * first failed check.
 */
export function buildLocaleRegistry(files: readonly unknown[]): LocaleRegistry {
  if (files.length === 0) {
    throw new Error(`No desktop locale files found under ${LOCALES_FOLDER}.`);
  }
  const byCode = new Map<string, CatalogueFile>();
  for (const file of files) {
    const catalogue = toCatalogue(file);
    if (byCode.has(catalogue.meta.code)) {
      throw new Error(`Duplicate desktop locale code "${catalogue.meta.code}".`);
    }
    byCode.set(catalogue.meta.code, catalogue);
  }
  const english = byCode.get('en');
  if (!english) {
    throw new Error('English (en) desktop locale is required.');
  }
  for (const code of REQUIRED_LOCALES) {
    if (!byCode.has(code)) {
      throw new Error(`Missing desktop locale file for "${code}" under ${LOCALES_FOLDER}.`);
    }
  }

  const messages: Record<string, MessageTree> = {};
  const meta: Record<string, LocaleMeta> = {};
  for (const [code, catalogue] of byCode) {
    const base = structuredClone(english.messages);
    const merged = code === 'en' ? base : mergeMessages(base, structuredClone(catalogue.messages));
    const languageLabel = LANGUAGE_LABELS[code];
    if (languageLabel !== undefined) {
      const settings = isPlainObject(merged.settings) ? { ...merged.settings } : {};
      settings.languageLabel = languageLabel;
      merged.settings = settings;
    }
    messages[code] = merged;
    meta[code] = { ...catalogue.meta };
  }

  const selectableLocales = REQUIRED_LOCALES.filter((code) => byCode.has(code)).map(
    (code) => meta[code],
  );
  return {
    codes: [...byCode.keys()],
    meta,
    messages,
    selectableLocales,
  };
}

/** Value stored at a dotted key in a message tree, or undefined. */
export function lookupMessage(tree: MessageTree, key: string): MessageValue | undefined {
  let node: MessageValue | undefined = tree;
  for (const part of key.split('.')) {
    if (!isPlainObject(node) || !Object.prototype.hasOwnProperty.call(node, part)) {
      return undefined;
    }
    node = node[part];
  }
  return node;
}

/** Interface language for a system language tag. */
export function detectLocale(tag: string): AppLocaleCode {
  const t = tag.toLowerCase();
  if (t.startsWith('nb') || t.startsWith('no') || t.startsWith('nn')) return 'nb';
  if (t.startsWith('de')) return 'de';
  if (t.startsWith('fr')) return 'fr';
  if (t.startsWith('es')) return 'es';
  if (t.startsWith('it')) return 'it';
  if (
    t === 'zh-cn' ||
    t === 'zh-hans' ||
    t.startsWith('zh-hans') ||
    (t.startsWith('zh') && !t.includes('tw') && !t.includes('hk'))
  ) {
    return 'zh';
  }
  return 'en';
}

/**
 * Starting interface language: a stored code when it is a known language;
 * "nb" when the system language cannot be obtained (`systemTag` null);
 * otherwise detection from the system tag ("en" when it is empty).
 */
export function chooseStartLocale(
  storedCode: string | null,
  systemTag: string | null,
): AppLocaleCode {
  if (isRequiredLocale(storedCode)) return storedCode;
  if (systemTag === null) return 'nb';
  return detectLocale(systemTag === '' ? 'en' : systemTag);
}
