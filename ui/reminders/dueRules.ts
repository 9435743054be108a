// When a follow-up falls due, in a given time zone. A follow-up chosen as a day is stored as
// 12:00 local time of that day; it falls due when its day begins (local midnight, or the first
// instant of the day where a clock change skips midnight). Any other stored time is a
// follow-up with a time of its own and falls due at that instant.

const HOUR_MS = 3_600_000;
const DAY_PATTERN = /^(\d{4})-(\d{2})-(\d{2})$/;

export interface ZonedParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(timeZone: string): Intl.DateTimeFormat {
  let formatter = formatters.get(timeZone);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat('en-US', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
    formatters.set(timeZone, formatter);
  }
  return formatter;
}

/** The user's time zone as the system reports it. */
export function systemTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

/** The wall-clock fields of an instant in a time zone. */
export function zonedParts(instant: Date, timeZone: string): ZonedParts {
  const parts: Record<string, number> = {};
  for (const part of formatterFor(timeZone).formatToParts(instant)) {
    if (part.type !== 'literal') parts[part.type] = Number(part.value);
  }
  return {
    year: parts.year,
    month: parts.month,
    day: parts.day,
    hour: parts.hour,
    minute: parts.minute,
    second: parts.second,
  };
}

function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0');
}

/** The calendar day (YYYY-MM-DD) of an instant in a time zone. */
export function zonedDayKey(instant: Date, timeZone: string): string {
  const p = zonedParts(instant, timeZone);
  return `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}`;
}

/** Wall-clock time of an instant in the zone, counted as if it were UTC (whole seconds). */
function wallClockMs(instant: number, timeZone: string): number {
  const p = zonedParts(new Date(instant), timeZone);
  const wall = new Date(0);
  wall.setUTCFullYear(p.year, p.month - 1, p.day);
  wall.setUTCHours(p.hour, p.minute, p.second, 0);
  return wall.getTime();
}

function dayKeyToUtcMs(day: string): number | null {
  const match = DAY_PATTERN.exec(day);
  if (!match) return null;
  const date = new Date(0);
  date.setUTCFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isNaN(date.getTime()) ? null : date.getTime();
}

/** The day after a day key. */
export function nextDayKey(day: string): string {
  const start = dayKeyToUtcMs(day);
  if (start === null) return day;
  const next = new Date(start + 24 * HOUR_MS);
  return `${pad(next.getUTCFullYear(), 4)}-${pad(next.getUTCMonth() + 1)}-${pad(next.getUTCDate())}`;
}

/**
 * The first instant of a calendar day in a time zone: its local midnight, or, where a clock
 * change skips midnight, the instant the clocks jump to. Null for a text that is not a day.
 */
export function startOfZonedDay(day: string, timeZone: string): Date | null {
  const midnight = dayKeyToUtcMs(day);
  if (midnight === null) return null;
  // Every instant whose wall clock reads that midnight, for each offset in force nearby.
  const candidates: number[] = [];
  for (const probe of [midnight - 26 * HOUR_MS, midnight, midnight + 26 * HOUR_MS]) {
    const offset = wallClockMs(probe, timeZone) - probe;
    const instant = midnight - offset;
    if (wallClockMs(instant, timeZone) === midnight) candidates.push(instant);
  }
  if (candidates.length > 0) return new Date(Math.min(...candidates));
  // Midnight was skipped: the first instant whose wall clock is past it (the jump).
  let low = midnight - 26 * HOUR_MS;
  let high = midnight + 26 * HOUR_MS;
  while (high - low > 1000) {
    const middle = Math.floor((low + high) / 2000) * 1000;
    if (wallClockMs(middle, timeZone) >= midnight) high = middle;
    else low = middle;
  }
  return new Date(high);
}

function parseInstant(text: string): Date | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** True for a follow-up chosen as a day: stored as 12:00:00.000 local time in the zone. */
export function isDayFollowup(dueAt: string, timeZone: string): boolean {
  const instant = parseInstant(dueAt);
  if (!instant || instant.getUTCMilliseconds() !== 0) return false;
  const p = zonedParts(instant, timeZone);
  return p.hour === 12 && p.minute === 0 && p.second === 0;
}

/** The instant a follow-up falls due, or null when its stored time cannot be read. */
export function followupDueInstant(dueAt: string, timeZone: string): Date | null {
  const instant = parseInstant(dueAt);
  if (!instant) return null;
  if (!isDayFollowup(dueAt, timeZone)) return instant;
  return startOfZonedDay(zonedDayKey(instant, timeZone), timeZone);
}

/** True once the follow-up has fallen due. */
export function isFollowupDue(dueAt: string, now: Date, timeZone: string): boolean {
  const due = followupDueInstant(dueAt, timeZone);
  return due !== null && due.getTime() <= now.getTime();
}

export type AgendaBucket = 'overdue' | 'today' | 'later';

/** Overdue (an earlier day), today's, or later, by the follow-up's local day. */
export function agendaBucket(dueAt: string, now: Date, timeZone: string): AgendaBucket {
  const instant = parseInstant(dueAt);
  if (!instant) return 'later';
  const day = zonedDayKey(instant, timeZone);
  const today = zonedDayKey(now, timeZone);
  if (day < today) return 'overdue';
  return day === today ? 'today' : 'later';
}

/**
 * The stored `due_at` bound for follow-ups due so far: every follow-up stored before it may
 * have fallen due by `now` (a day follow-up is stored up to 13 hours after its day begins,
 * one more across a clock change); callers check each with `isFollowupDue`.
 */
export function dueCandidateBoundIso(now: Date): string {
  return new Date(now.getTime() + 14 * HOUR_MS).toISOString();
}

/** The stored `due_at` bound for today's and earlier follow-ups: the start of tomorrow. */
export function endOfTodayBoundIso(now: Date, timeZone: string): string {
  const tomorrow = startOfZonedDay(nextDayKey(zonedDayKey(now, timeZone)), timeZone);
  return (tomorrow ?? new Date(now.getTime() + 24 * HOUR_MS)).toISOString();
}
