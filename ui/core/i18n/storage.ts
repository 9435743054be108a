/** Local-storage keys of the language and format choices, with their legacy twins. */

export const APP_LOCALE_KEY = 'quorvel_app_locale_v1';
export const APP_LOCALE_LEGACY_KEY = 'tradewisp_app_locale_v1';
export const FORMAT_LOCALE_KEY = 'quorvel_format_locale_v1';
export const FORMAT_LOCALE_LEGACY_KEY = 'tradewisp_format_locale_v1';

export { pageStorage, readMigrated, writeCurrent } from '@/core/storage';
