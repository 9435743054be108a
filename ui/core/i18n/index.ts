export {
  REQUIRED_LOCALES,
  LOCALE_BCP47,
  LANGUAGE_LABELS,
  localeBcp47,
  detectLocale,
  mergeMessages,
  buildLocaleRegistry,
  type AppLocaleCode,
  type LocaleMeta,
  type LocaleRegistry,
  type MessageTree,
  type MessageValue,
} from './registry';
export { localeRegistry, selectableLocales } from './catalogues';
export {
  i18n,
  createAppI18n,
  t,
  tCount,
  tKnown,
  rawMessage,
  currentLocale,
  type AppI18n,
} from './i18n';
export { applyTextDirection } from './textDirection';
export { useLocaleSettingsStore, FORMAT_MODES, type FormatMode } from './localeSettings';
