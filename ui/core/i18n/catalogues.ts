/**
 * The shipped catalogue set, checked and merged when the main script is
 * evaluated. A failed check throws here and the front end does not start.
 */
import { buildLocaleRegistry, type LocaleRegistry } from './registry';

const catalogueFiles = import.meta.glob<unknown>('../../locales/*.json', {
  eager: true,
  import: 'default',
});

export const localeRegistry: LocaleRegistry = buildLocaleRegistry(Object.values(catalogueFiles));
performance.mark('quorvel:catalogues');

/** Language records for the language selector, in selector order. */
export const selectableLocales = localeRegistry.selectableLocales;
