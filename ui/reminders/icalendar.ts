// Follow-ups as an iCalendar file: one VCALENDAR with a VEVENT per follow-up, stable UIDs so
// that importing the file again updates the events instead of adding copies, all-day events
// for follow-ups chosen as a day, text escaped and lines folded at 75 octets.
import { isDayFollowup, nextDayKey, zonedDayKey } from './dueRules';

export interface CalendarFollowup {
  id: string;
  dueAt: string;
  summary: string;
  description?: string;
}

export interface CalendarOptions {
  timeZone: string;
  now: Date;
  productId: string;
  calendarName: string;
}

const UID_DOMAIN = 'com.tradewisp.desktop';
const TIMED_EVENT_MINUTES = 30;
const encoder = new TextEncoder();

/** TEXT value escaping: backslash, semicolon, comma and line breaks. */
export function escapeText(text: string): string {
  return text
    .replace(/\\/g, '\\\\')
    .replace(/;/g, '\\;')
    .replace(/,/g, '\\,')
    .replace(/\r\n|\r|\n/g, '\\n')
    .split('')
    .filter((character) => {
      // Other control characters are not allowed in TEXT values.
      const code = character.charCodeAt(0);
      return (code >= 0x20 && code !== 0x7f) || code === 0x09;
    })
    .join('');
}

/**
 * Folds a content line so that no line is longer than 75 octets (continuations begin with one
 * space), never splitting a UTF-8 character.
 */
export function foldLine(line: string): string {
  const parts: string[] = [];
  let current = '';
  let octets = 0;
  let limit = 75;
  for (const character of line) {
    const size = encoder.encode(character).length;
    if (octets + size > limit) {
      parts.push(current);
      current = '';
      octets = 0;
      limit = 74; // the leading space counts
    }
    current += character;
    octets += size;
  }
  parts.push(current);
  return parts.join('\r\n ');
}

function utcStamp(date: Date): string {
  return date
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d{3}Z$/, 'Z');
}

function dateValue(day: string): string {
  return day.replace(/-/g, '');
}

/** The event's UID: the follow-up's own id, the same in every export. */
export function followupUid(id: string): string {
  return `followup-${id}@${UID_DOMAIN}`;
}

export function buildICalendar(followups: CalendarFollowup[], options: CalendarOptions): string {
  const lines = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    `PRODID:${options.productId}`,
    'CALSCALE:GREGORIAN',
    'METHOD:PUBLISH',
    `X-WR-CALNAME:${escapeText(options.calendarName)}`,
  ];
  const stamp = utcStamp(options.now);
  for (const followup of followups) {
    const due = new Date(followup.dueAt);
    if (Number.isNaN(due.getTime())) continue;
    lines.push('BEGIN:VEVENT', `UID:${followupUid(followup.id)}`, `DTSTAMP:${stamp}`);
    if (isDayFollowup(followup.dueAt, options.timeZone)) {
      const day = zonedDayKey(due, options.timeZone);
      lines.push(
        `DTSTART;VALUE=DATE:${dateValue(day)}`,
        `DTEND;VALUE=DATE:${dateValue(nextDayKey(day))}`,
        'TRANSP:TRANSPARENT',
      );
    } else {
      const end = new Date(due.getTime() + TIMED_EVENT_MINUTES * 60_000);
      lines.push(`DTSTART:${utcStamp(due)}`, `DTEND:${utcStamp(end)}`);
    }
    lines.push(`SUMMARY:${escapeText(followup.summary)}`);
    if (followup.description) lines.push(`DESCRIPTION:${escapeText(followup.description)}`);
    lines.push('END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return lines.map(foldLine).join('\r\n') + '\r\n';
}
