import { describe, expect, it } from 'vitest';
import {
  agendaBucket,
  dueCandidateBoundIso,
  endOfTodayBoundIso,
  followupDueInstant,
  isDayFollowup,
  isFollowupDue,
  startOfZonedDay,
} from './dueRules';

describe('when a follow-up falls due', () => {
  // A day follow-up is stored at 12:00 local time and falls due when its day begins there.
  it.each([
    // zone, stored due_at, due instant, note
    ['Europe/Oslo', '2025-06-02T10:00:00.000Z', '2025-06-01T22:00:00.000Z', 'summer, UTC+2'],
    ['Europe/Oslo', '2025-01-15T11:00:00.000Z', '2025-01-14T23:00:00.000Z', 'winter, UTC+1'],
    [
      'Europe/Oslo',
      '2025-03-30T10:00:00.000Z',
      '2025-03-29T23:00:00.000Z',
      'clocks go forward at 02:00',
    ],
    [
      'Europe/Oslo',
      '2025-10-26T11:00:00.000Z',
      '2025-10-25T22:00:00.000Z',
      'clocks go back at 03:00',
    ],
    [
      'America/New_York',
      '2025-03-09T16:00:00.000Z',
      '2025-03-09T05:00:00.000Z',
      'forward, EST to EDT',
    ],
    [
      'America/New_York',
      '2025-11-02T17:00:00.000Z',
      '2025-11-02T04:00:00.000Z',
      'back, EDT to EST',
    ],
    [
      'America/Santiago',
      '2024-09-08T15:00:00.000Z',
      '2024-09-08T04:00:00.000Z',
      'midnight skipped: the day begins at 01:00',
    ],
    [
      'America/Santiago',
      '2025-04-06T16:00:00.000Z',
      '2025-04-06T04:00:00.000Z',
      'clocks go back from midnight to 23:00 the day before',
    ],
    ['Asia/Kolkata', '2025-06-02T06:30:00.000Z', '2025-06-01T18:30:00.000Z', 'half-hour offset'],
    [
      'Pacific/Kiritimati',
      '2024-12-31T22:00:00.000Z',
      '2024-12-31T10:00:00.000Z',
      'UTC+14: the day begins the day before in UTC',
    ],
    ['Pacific/Pago_Pago', '2025-06-02T23:00:00.000Z', '2025-06-02T11:00:00.000Z', 'UTC-11'],
    ['UTC', '2025-06-02T12:00:00.000Z', '2025-06-02T00:00:00.000Z', 'UTC'],
  ])('%s: day follow-up %s falls due at %s (%s)', (zone, stored, due) => {
    expect(isDayFollowup(stored, zone)).toBe(true);
    expect(followupDueInstant(stored, zone)?.toISOString()).toBe(due);
    const dueMs = Date.parse(due);
    expect(isFollowupDue(stored, new Date(dueMs - 1000), zone)).toBe(false);
    expect(isFollowupDue(stored, new Date(dueMs), zone)).toBe(true);
    // The bound for candidate rows reaches every day follow-up that is already due.
    expect(stored < dueCandidateBoundIso(new Date(dueMs))).toBe(true);
  });

  it.each([
    ['Europe/Oslo', '2025-06-02T08:15:00.000Z', 'a time of its own'],
    ['Europe/Oslo', '2025-06-02T12:00:00.000Z', 'noon in UTC is 14:00 in Oslo'],
    ['America/New_York', '2025-06-02T16:00:00.500Z', 'noon and a half second'],
  ])('%s: %s is due at that instant (%s)', (zone, stored) => {
    expect(isDayFollowup(stored, zone)).toBe(false);
    expect(followupDueInstant(stored, zone)?.toISOString()).toBe(stored);
  });

  it('an unreadable time never falls due', () => {
    expect(followupDueInstant('', 'UTC')).toBeNull();
    expect(followupDueInstant('tomorrow', 'UTC')).toBeNull();
    expect(isFollowupDue('garbage', new Date(), 'UTC')).toBe(false);
  });

  it('a day that does not exist has no start', () => {
    expect(startOfZonedDay('2025-02-30', 'UTC')?.toISOString()).toBe('2025-03-02T00:00:00.000Z');
    expect(startOfZonedDay('not a day', 'UTC')).toBeNull();
  });
});

describe('the agenda day', () => {
  const now = new Date('2025-06-02T22:30:00.000Z'); // 00:30 on 3 June in Oslo, 18:30 on 2 June in New York
  it.each([
    ['Europe/Oslo', '2025-06-02T10:00:00.000Z', 'overdue'],
    ['Europe/Oslo', '2025-06-03T10:00:00.000Z', 'today'],
    ['Europe/Oslo', '2025-06-04T10:00:00.000Z', 'later'],
    ['America/New_York', '2025-06-02T16:00:00.000Z', 'today'],
    ['America/New_York', '2025-06-03T16:00:00.000Z', 'later'],
  ])('%s: %s is %s', (zone, stored, bucket) => {
    expect(agendaBucket(stored, now, zone)).toBe(bucket);
  });

  it.each([
    ['Europe/Oslo', '2025-06-03T22:00:00.000Z'],
    ['America/New_York', '2025-06-03T04:00:00.000Z'],
    ['America/Santiago', '2024-09-08T04:00:00.000Z'],
  ])('%s: today ends at the start of tomorrow', (zone, end) => {
    const probe = zone === 'America/Santiago' ? new Date('2024-09-07T20:00:00.000Z') : now;
    expect(endOfTodayBoundIso(probe, zone)).toBe(end);
  });
});
