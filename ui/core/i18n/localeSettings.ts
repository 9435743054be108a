/**
 * Interface language and format locale choices, persisted in local storage,
 * and the formatting operations every view uses.
 */
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { i18n, readSystemLanguageTag } from './i18n';
import { localeBcp47 } from './registry';
import {
  APP_LOCALE_KEY,
  APP_LOCALE_LEGACY_KEY,
  FORMAT_LOCALE_KEY,
  FORMAT_LOCALE_LEGACY_KEY,
  readMigrated,
  writeCurrent,
} from './storage';
import { applyTextDirection } from './textDirection';
import {
  formatDateTimeIn,
  formatDayLongIn,
  formatDayShortIn,
  formatNumberIn,
  usableLocale,
} from './format';

export type FormatMode = 'system' | 'app' | 'custom';
export const FORMAT_MODES: readonly FormatMode[] = ['system', 'app', 'custom'];

export interface StoredFormatChoice {
  mode: FormatMode;
  customLocale: string;
}

export function isFormatMode(value: unknown): value is FormatMode {
  return typeof value === 'string' && (FORMAT_MODES as readonly string[]).includes(value);
}

/** Parses the stored format choice; anything malformed counts as nothing stored. */
export function parseFormatChoice(text: string | null): StoredFormatChoice | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const { mode, customLocale } = value as Record<string, unknown>;
  if (!isFormatMode(mode) || typeof customLocale !== 'string') return null;
  return { mode, customLocale };
}

/** The system's language tag, "nb-NO" when it reports none. */
export function systemLocaleTag(): string {
  const tag = readSystemLanguageTag();
  return tag ? tag : 'nb-NO';
}

/** Effective format locale for a mode. */
export function effectiveLocaleFor(
  mode: FormatMode,
  systemLocale: string,
  appLocale: string,
  customLocale: string,
): string {
  if (mode === 'system') return systemLocale;
  if (mode === 'app') return localeBcp47(appLocale);
  const custom = customLocale.trim();
  return custom === '' ? localeBcp47(appLocale) : custom;
}

export const useLocaleSettingsStore = defineStore('localeSettings', () => {
  const appLocale = ref<string>(i18n.global.locale.value);
  const systemLocale = ref<string>(systemLocaleTag());

  const stored = parseFormatChoice(readMigrated(FORMAT_LOCALE_KEY, FORMAT_LOCALE_LEGACY_KEY));
  const formatMode = ref<FormatMode>(stored?.mode ?? 'system');
  const customLocale = ref<string>(
    stored && stored.customLocale !== '' ? stored.customLocale : localeBcp47(appLocale.value),
  );

  const effectiveFormatLocale = computed(() =>
    effectiveLocaleFor(formatMode.value, systemLocale.value, appLocale.value, customLocale.value),
  );

  /** The effective tag, or the interface language's tag when the platform refuses it. */
  const formattingLocale = computed(() =>
    usableLocale(effectiveFormatLocale.value, localeBcp47(appLocale.value)),
  );

  function persistFormatChoice(): void {
    const choice: StoredFormatChoice = {
      mode: formatMode.value,
      customLocale: customLocale.value,
    };
    writeCurrent(FORMAT_LOCALE_KEY, FORMAT_LOCALE_LEGACY_KEY, JSON.stringify(choice));
  }

  function setAppLocale(code: string): void {
    appLocale.value = code;
    i18n.global.locale.value = code;
    writeCurrent(APP_LOCALE_KEY, APP_LOCALE_LEGACY_KEY, code);
    if (typeof document !== 'undefined') {
      applyTextDirection(document.documentElement, code);
    }
  }

  function setFormatMode(mode: FormatMode): void {
    formatMode.value = mode;
    persistFormatChoice();
  }

  function setCustomLocale(tag: string): void {
    customLocale.value = tag.trim();
    formatMode.value = 'custom';
    persistFormatChoice();
  }

  function formatNumber(value: number): string {
    return formatNumberIn(formattingLocale.value, value);
  }

  function formatDateTime(text: string): string {
    return formatDateTimeIn(formattingLocale.value, text);
  }

  function formatDayShort(text: string): string {
    return formatDayShortIn(formattingLocale.value, text);
  }

  function formatDayLong(text: string): string {
    return formatDayLongIn(formattingLocale.value, text);
  }

  return {
    appLocale,
    systemLocale,
    formatMode,
    customLocale,
    effectiveFormatLocale,
    formattingLocale,
    setAppLocale,
    setFormatMode,
    setCustomLocale,
    formatNumber,
    formatDateTime,
    formatDayShort,
    formatDayLong,
  };
});
