// What a card and a column header show: money in the format locale, the follow-up day and
// whether it is overdue, and whether a lead has gone stale.
import { formatLocalDay, localDayOf, minorToMajor } from '@/leads/leadModel';

const formatters = new Map<string, Intl.NumberFormat | null>();

function currencyFormat(locale: string, currency: string): Intl.NumberFormat | null {
  const key = `${locale}|${currency}`;
  if (!formatters.has(key)) {
    let format: Intl.NumberFormat | null = null;
    // A code the platform does not know as a currency gives none.
    try {
      format = new Intl.NumberFormat(locale, { style: 'currency', currency });
    } catch {
      format = null;
    }
    formatters.set(key, format);
  }
  return formatters.get(key) ?? null;
}

/**
 * An amount of minor units in its currency, as the format locale writes money; a code the
 * platform does not know is written after the plain number.
 */
export function formatMoney(
  locale: string,
  amountMinor: number,
  currency: string,
  formatNumber: (value: number) => string,
): string {
  const code = currency.trim().toUpperCase();
  const major = minorToMajor(amountMinor, code);
  const format = code.length === 3 ? currencyFormat(locale, code) : null;
  return format ? format.format(major) : `${formatNumber(major)} ${code}`.trim();
}

/** The follow-up's local day, and whether that day is before today; null without one. */
export function followupDay(
  dueAt: string | undefined,
  now: Date,
): { day: string; overdue: boolean } | null {
  if (!dueAt) return null;
  const day = localDayOf(dueAt);
  if (day === '') return null;
  return { day, overdue: day < formatLocalDay(now) };
}

/** Whether a lead unchanged since `updatedAt` counts as stale after `days` (0: never). */
export function isStale(updatedAt: string, days: number, now: Date): boolean {
  const limit = Number(days);
  if (!Number.isFinite(limit) || limit <= 0) return false;
  const changed = Date.parse(updatedAt);
  if (Number.isNaN(changed)) return false;
  return now.getTime() - changed > Math.floor(limit) * 86_400_000;
}
