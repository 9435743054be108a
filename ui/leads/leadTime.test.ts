// Local-time rules under a fixed zone with daylight saving (CET/CEST).
import { afterAll, describe, expect, it } from 'vitest';
import { dayToNoonIso, endOfLocalDayIso, localDayOf, parseFollowupDate } from './leadModel';
import { withFollowupBounds } from './leadRepository';
import { addBusinessDays, addMonths, suggestNextFollowup } from './leadUiDefaults';

const savedTz = process.env.TZ;
process.env.TZ = 'Europe/Oslo';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

/** A local date-time in the fixed zone. */
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);
const localText = (date: Date) =>
  `${localDayOf(date.toISOString())} ${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;

describe('day dates and timestamps', () => {
  it.each([
    ['2025-03-04T23:30:00.000Z', '2025-03-05'],
    ['2025-07-01T21:59:59.999Z', '2025-07-01'],
    ['2025-07-01T22:00:00.000Z', '2025-07-02'],
    ['2025-03-04', '2025-03-04'],
    ['not a date', ''],
    ['', ''],
  ])('localDayOf(%s) = %s', (timestamp, day) => {
    expect(localDayOf(timestamp)).toBe(day);
  });

  it.each([
    ['2025-01-15', '2025-01-15T11:00:00.000Z'],
    [' 2025-07-15 ', '2025-07-15T10:00:00.000Z'],
    ['2025-03-30', '2025-03-30T10:00:00.000Z'],
    ['2025-10-26', '2025-10-26T11:00:00.000Z'],
    ['2025-03-04T11:00:00.000Z', '2025-03-04T11:00:00.000Z'],
    ['2025-01-15T08:00:00+01:00', '2025-01-15T07:00:00.000Z'],
  ])('dayToNoonIso(%j) = %s', (text, iso) => {
    expect(dayToNoonIso(text)).toBe(iso);
  });

  it('keeps two-digit years and falls back to now for unreadable text', () => {
    expect(localDayOf(dayToNoonIso('0099-06-01'))).toBe('0099-06-01');
    const before = Date.now();
    const now = Date.parse(dayToNoonIso('soon'));
    expect(now).toBeGreaterThanOrEqual(before);
    expect(now).toBeLessThanOrEqual(Date.now());
  });

  it.each([
    ['', null],
    ['   ', null],
    ['2025-01-15', '2025-01-15T11:00:00.000Z'],
    ['2025-01-15T08:00:00+01:00', '2025-01-15T07:00:00.000Z'],
    ['someday', null],
  ])('parseFollowupDate(%j) = %s', (text, expected) => {
    expect(parseFollowupDate(text)).toBe(expected);
  });

  it('ends the local day at 23:59:59.999 local time', () => {
    expect(endOfLocalDayIso(new Date('2025-01-15T23:30:00.000Z'))).toBe('2025-01-16T22:59:59.999Z');
    expect(endOfLocalDayIso(new Date('2025-07-15T08:00:00.000Z'))).toBe('2025-07-15T21:59:59.999Z');
  });
});

describe('follow-up window of the leads list', () => {
  const now = new Date('2025-07-15T08:00:00.000Z');
  const end = '2025-07-15T21:59:59.999Z';
  const daysBefore = (days: number) => new Date(now.getTime() - days * 86_400_000).toISOString();

  it.each([
    [{}, daysBefore(7)],
    [{ followupListHideDueOlderThanDays: Number.NaN }, daysBefore(7)],
    [{ followupListHideDueOlderThanDays: 0 }, undefined],
    [{ followupListHideDueOlderThanDays: 7 }, daysBefore(7)],
    [{ followupListHideDueOlderThanDays: 0.5 }, daysBefore(1)],
    [{ followupListHideDueOlderThanDays: 5000 }, daysBefore(3650)],
  ])('followup_today with %j starts at %s', (hide, start) => {
    const bounded = withFollowupBounds({ quickFilter: 'followup_today', ...hide }, now);
    expect(bounded.followupTodayEndIso).toBe(end);
    expect(bounded.followupTodayStartIso).toBe(start);
  });

  it('drops bounds passed by callers for other quick filters', () => {
    const bounded = withFollowupBounds(
      { quickFilter: 'b2c', followupTodayStartIso: 'x', followupTodayEndIso: 'y' },
      now,
    );
    expect(bounded).toEqual({ quickFilter: 'b2c' });
  });
});

describe('addBusinessDays', () => {
  it.each([
    ['Fri 15:00 + 3', local(2025, 3, 7, 15), 3, '2025-03-12 15:00'],
    ['Fri + 1', local(2025, 3, 7, 9), 1, '2025-03-10 09:00'],
    ['Sat + 1', local(2025, 3, 8, 9), 1, '2025-03-10 09:00'],
    ['Sun + 1', local(2025, 3, 9, 9), 1, '2025-03-10 09:00'],
    ['Thu + 3', local(2025, 3, 6, 9), 3, '2025-03-11 09:00'],
    ['+ 0', local(2025, 3, 8, 9), 0, '2025-03-08 09:00'],
    ['negative', local(2025, 3, 8, 9), -2, '2025-03-08 09:00'],
    ['fraction', local(2025, 3, 7, 9), 2.9, '2025-03-11 09:00'],
    ['not a number', local(2025, 3, 7, 9), Number.NaN, '2025-03-07 09:00'],
    ['across spring DST', local(2025, 3, 28, 9), 1, '2025-03-31 09:00'],
    ['across autumn DST', local(2025, 10, 24, 9), 1, '2025-10-27 09:00'],
    ['100 weekdays', local(2025, 3, 7, 9), 100, '2025-07-25 09:00'],
  ])('%s', (_name, start, n, expected) => {
    expect(localText(addBusinessDays(start, n))).toBe(expected);
  });

  it('agrees with the day-by-day walk from every weekday', () => {
    const walk = (start: Date, n: number) => {
      const d = new Date(start.getTime());
      for (let k = n; k > 0;) {
        d.setDate(d.getDate() + 1);
        if (d.getDay() !== 0 && d.getDay() !== 6) k -= 1;
      }
      return d.getTime();
    };
    for (let day = 1; day <= 7; day += 1) {
      const start = local(2025, 3, 2 + day, 13, 45);
      for (let n = 0; n <= 40; n += 1) {
        expect(addBusinessDays(start, n).getTime(), `${start.toDateString()} + ${n}`).toBe(
          walk(start, n),
        );
      }
    }
  });
});

describe('addMonths', () => {
  it.each([
    ['31 Jan + 1', local(2025, 1, 31, 10), 1, '2025-03-03 10:00'],
    ['31 Jan + 1, leap year', local(2024, 1, 31, 10), 1, '2024-03-02 10:00'],
    ['31 Mar + 1', local(2025, 3, 31, 10), 1, '2025-05-01 10:00'],
    ['31 Aug + 6', local(2025, 8, 31, 10), 6, '2026-03-03 10:00'],
    ['15 Nov + 3', local(2025, 11, 15, 10), 3, '2026-02-15 10:00'],
    ['local time kept across DST', local(2025, 2, 15, 10), 6, '2025-08-15 10:00'],
    ['fraction', local(2025, 2, 15, 10), 1.7, '2025-03-15 10:00'],
    ['not a number', local(2025, 2, 15, 10), Number.NaN, '2025-02-15 10:00'],
  ])('%s', (_name, start, n, expected) => {
    expect(localText(addMonths(start, n))).toBe(expected);
  });
});

describe('suggestNextFollowup', () => {
  const friday = local(2025, 3, 7, 15);
  it.each([
    ['open', 3, 6, friday, '2025-03-12'],
    ['qualified', 3, 6, friday, '2025-03-12'],
    ['won', 3, 6, local(2025, 8, 31, 15), '2026-03-03'],
    ['lost', 3, 1, local(2025, 1, 31, 15), '2025-03-03'],
    ['open', '' as unknown as number, 6, friday, '2025-03-07'],
    ['won', 3, '' as unknown as number, friday, '2025-03-07'],
  ])('%s with %j weekdays / %j months', (status, days, months, now, day) => {
    const suggestion = suggestNextFollowup(status, days, months, now);
    expect(suggestion).not.toBeNull();
    expect(localDayOf(suggestion!)).toBe(day);
    // The editor stores the proposed day at local noon.
    expect(localText(new Date(dayToNoonIso(localDayOf(suggestion!))))).toBe(`${day} 12:00`);
  });

  it.each(['archived', 'blocked', 'unknown'])('%s proposes nothing', (status) => {
    expect(suggestNextFollowup(status, 3, 6, friday)).toBeNull();
  });

  it('proposes nothing when the date runs out of range', () => {
    expect(suggestNextFollowup('open', 1e15, 6, friday)).toBeNull();
  });
});
