/**
 * The shipped catalogue set, checked and merged when the main script is
 * evaluated. A failed check throws here and the front end does not start.
 */
import { buildLocaleRegistry, type LocaleRegistry } from './registry';
import { traceMark } from '../trace/traceMark';

const catalogueFiles = import.meta.glob<unknown>('../../locales/*.json', {
  eager: true,
  import: 'default',
});

// Everything before this point is the main script's own modules being evaluated.
traceMark('modules');
export const localeRegistry: LocaleRegistry = buildLocaleRegistry(Object.values(catalogueFiles));
traceMark('catalogues');

/** Language records for the language selector, in selector order. */
export const selectableLocales = localeRegistry.selectableLocales;
