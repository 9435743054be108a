import { localeBcp47 } from './registry';

/** Languages written right to left, used when the platform has no locale text data. */
const RTL_LANGUAGES = new Set(['ar', 'he']);

type TextInfo = { direction?: string };
type LocaleWithTextInfo = Intl.Locale & {
  getTextInfo?: () => TextInfo;
  textInfo?: TextInfo;
};

/** Writing direction of a BCP 47 tag from the platform's locale data. */
export function textDirectionOf(tag: string): 'ltr' | 'rtl' {
  let locale: LocaleWithTextInfo;
  try {
    locale = new Intl.Locale(tag) as LocaleWithTextInfo;
  } catch {
    return 'ltr';
  }
  try {
    const info = typeof locale.getTextInfo === 'function' ? locale.getTextInfo() : locale.textInfo;
    if (info && typeof info.direction === 'string') {
      return info.direction === 'rtl' ? 'rtl' : 'ltr';
    }
  } catch {
    // Fall through to the built-in list.
  }
  return RTL_LANGUAGES.has(locale.language) ? 'rtl' : 'ltr';
}

/**
 * Sets `dir="rtl"` on the root element for a right-to-left language and
 * removes the attribute otherwise.
 */
export function applyTextDirection(root: Element, code: string): void {
  if (textDirectionOf(localeBcp47(code)) === 'rtl') {
    root.setAttribute('dir', 'rtl');
  } else {
    root.removeAttribute('dir');
  }
}
