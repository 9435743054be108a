/**
 * Number and date formatting on the platform's locale data. Every operation
 * takes the format locale explicitly and never throws on a malformed tag:
 * such a tag is replaced by the fallback tag given.
 */

/** `tag` when the platform accepts it as a locale, else `fallback` (else "en-US"). */
export function usableLocale(tag: string, fallback: string): string {
  for (const candidate of [tag, fallback]) {
    try {
      if (candidate.trim() === '') continue;
      Intl.getCanonicalLocales(candidate);
      return candidate;
    } catch {
      // Try the next one.
    }
  }
  return 'en-US';
}

// Creating a formatter costs far more than using one: the platform loads and prepares its
// locale data each time (the footer clock's formatter alone took about 100 ms at start, and
// it was made anew every second). Formatters are kept per locale and options, and per the
// current offset from UTC, so that a changed system time zone gets new ones.
const formatters = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat>();
const MAX_FORMATTERS = 64;

function kept<T extends Intl.DateTimeFormat | Intl.NumberFormat>(key: string, make: () => T): T {
  const fullKey = `${key}|${new Date().getTimezoneOffset()}`;
  const known = formatters.get(fullKey);
  if (known) return known as T;
  // A locale that the platform refuses throws here, before anything is kept.
  const made = make();
  if (formatters.size >= MAX_FORMATTERS) formatters.clear();
  formatters.set(fullKey, made);
  return made;
}

/** A date and time formatter for `locale` (undefined: the platform's own), kept for reuse. */
export function dateTimeFormatIn(
  locale: string | undefined,
  options: Intl.DateTimeFormatOptions,
): Intl.DateTimeFormat {
  return kept(
    `d|${locale ?? ''}|${JSON.stringify(options)}`,
    () => new Intl.DateTimeFormat(locale, options),
  );
}

export function formatNumberIn(locale: string, value: number): string {
  return kept(`n|${locale}`, () => new Intl.NumberFormat(locale)).format(value);
}

/** A date-time text (normally ISO 8601) in medium date and short time; unparseable text unchanged. */
export function formatDateTimeIn(locale: string, text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return dateTimeFormatIn(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}

const CALENDAR_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Local midnight of a calendar date; null when the text is not a real date. */
function parseCalendarDay(text: string): Date | null {
  const date = new Date(`${text}T00:00:00`);
  if (Number.isNaN(date.getTime())) return null;
  const parts = CALENDAR_DAY.exec(text);
  if (
    parts &&
    (date.getFullYear() !== Number(parts[1]) ||
      date.getMonth() + 1 !== Number(parts[2]) ||
      date.getDate() !== Number(parts[3]))
  ) {
    // The platform rolls days such as 02-30 over into the next month.
    return null;
  }
  return date;
}

/** A calendar date (YYYY-MM-DD) as two-digit day and month; unparseable text unchanged. */
export function formatDayShortIn(locale: string, text: string): string {
  const date = parseCalendarDay(text);
  if (!date) return text;
  return dateTimeFormatIn(locale, { day: '2-digit', month: '2-digit' }).format(date);
}

/** A calendar date (YYYY-MM-DD) in medium date style; unparseable text unchanged. */
export function formatDayLongIn(locale: string, text: string): string {
  const date = parseCalendarDay(text);
  if (!date) return text;
  return dateTimeFormatIn(locale, { dateStyle: 'medium' }).format(date);
}
