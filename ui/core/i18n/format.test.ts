// Date cases depend on the local time zone: pin it before any date is made.
process.env.TZ = 'Europe/Oslo';

import { describe, expect, it } from 'vitest';
import {
  dateTimeFormatIn,
  formatDateTimeIn,
  formatDayLongIn,
  formatDayShortIn,
  formatNumberIn,
  usableLocale,
} from './format';

describe('formatNumberIn', () => {
  it.each([
    ['en-US', 1234567.89, '1,234,567.89'],
    ['de-DE', 1234567.89, '1.234.567,89'],
    ['en-US', 0.12345, '0.123'],
    ['en-US', -5, '-5'],
  ])('%s %d', (locale, value, expected) => {
    expect(formatNumberIn(locale, value)).toBe(expected);
  });
});

describe('formatDateTimeIn', () => {
  it.each([
    ['instant with Z', 'en-US', '2026-04-06T13:45:00Z', 'Apr 6, 2026, 3:45 PM'],
    ['instant with offset', 'en-GB', '2026-04-06T13:45:00+02:00', '6 Apr 2026, 13:45'],
    ['local date-time', 'en-GB', '2026-04-06T13:45:00', '6 Apr 2026, 13:45'],
    ['date alone is midnight UTC', 'en-GB', '2026-01-10', '10 Jan 2026, 01:00'],
    ['winter time', 'de-DE', '2026-01-10T12:00:00.000Z', '10.01.2026, 13:00'],
  ])('%s', (_name, locale, text, expected) => {
    expect(formatDateTimeIn(locale, text).replace(/\u202f/g, ' ')).toBe(expected);
  });

  it.each(['', 'not a date', '2026-13-40T99:00:00Z'])('returns "%s" unchanged', (text) => {
    expect(formatDateTimeIn('en-US', text)).toBe(text);
  });
});

describe('formatDayShortIn and formatDayLongIn', () => {
  it.each([
    ['en-US', '2026-04-06', '04/06', 'Apr 6, 2026'],
    ['de-DE', '2026-04-06', '06.04.', '06.04.2026'],
    ['nb-NO', '2026-12-31', '31.12.', '31. des. 2026'],
    ['en-GB', '2026-03-29', '29/03', '29 Mar 2026'],
  ])('%s %s', (locale, text, short, long) => {
    expect(formatDayShortIn(locale, text)).toBe(short);
    expect(formatDayLongIn(locale, text)).toBe(long);
  });

  it.each(['2026-04-06T13:45:00Z', '2026-02-30', '06.04.2026', '', 'x'])(
    'returns "%s" unchanged',
    (text) => {
      expect(formatDayShortIn('en-US', text)).toBe(text);
      expect(formatDayLongIn('en-US', text)).toBe(text);
    },
  );
});

describe('kept formatters', () => {
  it('reuses a formatter for the same locale and options, and refuses a bad locale each time', () => {
    const clock: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };
    const first = dateTimeFormatIn('de-DE', clock);
    expect(dateTimeFormatIn('de-DE', { ...clock })).toBe(first);
    expect(dateTimeFormatIn('de-DE', { dateStyle: 'medium' })).not.toBe(first);
    expect(dateTimeFormatIn('nb-NO', clock)).not.toBe(first);
    for (let attempt = 0; attempt < 2; attempt++) {
      expect(() => dateTimeFormatIn('not a locale!', clock)).toThrow(RangeError);
    }
  });

  it('makes new formatters once the system time zone has changed', () => {
    const saved = process.env.TZ;
    try {
      const oslo = dateTimeFormatIn('en-GB', { timeStyle: 'short' });
      expect(oslo.format(new Date('2026-01-15T12:00:00Z'))).toBe('13:00');
      process.env.TZ = 'Asia/Tokyo';
      const tokyo = dateTimeFormatIn('en-GB', { timeStyle: 'short' });
      expect(tokyo).not.toBe(oslo);
      expect(tokyo.format(new Date('2026-01-15T12:00:00Z'))).toBe('21:00');
      expect(formatDateTimeIn('en-GB', '2026-01-15T12:00:00Z')).toBe('15 Jan 2026, 21:00');
    } finally {
      process.env.TZ = saved;
    }
  });
});

describe('usableLocale', () => {
  it.each([
    ['de-CH', 'nb-NO', 'de-CH'],
    ['en_US', 'nb-NO', 'nb-NO'],
    ['', 'fr-FR', 'fr-FR'],
    ['not a tag', 'also bad', 'en-US'],
  ])('%s with fallback %s', (tag, fallback, expected) => {
    expect(usableLocale(tag, fallback)).toBe(expected);
  });
});
