import ICAL from 'ical.js';
import { describe, expect, it } from 'vitest';
import { buildICalendar, escapeText, foldLine, followupUid } from './icalendar';

const OPTIONS = {
  timeZone: 'Europe/Oslo',
  now: new Date('2025-06-01T09:30:00.000Z'),
  productId: '-//Quorvel//Quorvel Desktop 0.19.4//EN',
  calendarName: 'Quorvel follow-ups',
};
const octets = (line: string) => new TextEncoder().encode(line).length;

describe('the iCalendar writer', () => {
  it.each([
    ['plain', 'plain'],
    ['a;b,c', 'a\\;b\\,c'],
    ['back\\slash', 'back\\\\slash'],
    ['two\r\nlines\nthree', 'two\\nlines\\nthree'],
    ['bell\u0007', 'bell'],
  ])('escapes %j as %j', (text, escaped) => {
    expect(escapeText(text)).toBe(escaped);
  });

  it('folds at 75 octets without splitting a character', () => {
    for (const line of [
      `SUMMARY:${'x'.repeat(200)}`,
      `SUMMARY:${'æøå'.repeat(60)}`,
      `SUMMARY:${'跟进'.repeat(50)}`,
      `SUMMARY:${'😀'.repeat(40)}`,
    ]) {
      const folded = foldLine(line).split('\r\n');
      expect(folded.length).toBeGreaterThan(1);
      for (const [n, part] of folded.entries()) {
        expect(octets(part)).toBeLessThanOrEqual(75);
        if (n > 0) expect(part.startsWith(' ')).toBe(true);
      }
      expect(folded.map((part, n) => (n > 0 ? part.slice(1) : part)).join('')).toBe(line);
    }
    expect(foldLine('SHORT:line')).toBe('SHORT:line');
  });

  it('is read back by a real iCalendar parser: all-day and timed events, text, stable UIDs', () => {
    const followups = [
      // 12:00 in Oslo on 2 June: a day follow-up.
      { id: 'f-day', dueAt: '2025-06-02T10:00:00.000Z', summary: 'Ann Lee, Phone; "ASAP"' },
      {
        id: 'f-timed',
        dueAt: '2025-06-03T07:15:00.000Z',
        summary: `Acme Robotics AS · Microsoft Teams ${'ø'.repeat(60)}`,
        description: 'Line one\nLine two, with \\ and ;',
      },
      { id: 'f-broken', dueAt: 'not a date', summary: 'skipped' },
    ];
    const text = buildICalendar(followups, OPTIONS);
    expect(text.endsWith('\r\n')).toBe(true);
    for (const line of text.split('\r\n')) expect(octets(line)).toBeLessThanOrEqual(75);

    const calendar = new ICAL.Component(ICAL.parse(text));
    expect(calendar.getFirstPropertyValue('version')).toBe('2.0');
    expect(calendar.getFirstPropertyValue('prodid')).toBe(OPTIONS.productId);
    const events = calendar.getAllSubcomponents('vevent').map((vevent) => new ICAL.Event(vevent));
    expect(events.map((event) => event.uid)).toEqual([
      followupUid('f-day'),
      followupUid('f-timed'),
    ]);
    const [day, timed] = events;
    expect(day.startDate.isDate).toBe(true);
    expect(day.startDate.toString()).toBe('2025-06-02');
    expect(day.endDate.toString()).toBe('2025-06-03');
    expect(day.summary).toBe('Ann Lee, Phone; "ASAP"');
    expect(timed.startDate.isDate).toBe(false);
    expect(timed.startDate.toJSDate().toISOString()).toBe('2025-06-03T07:15:00.000Z');
    expect(timed.endDate.toJSDate().toISOString()).toBe('2025-06-03T07:45:00.000Z');
    expect(timed.summary).toBe(followups[1].summary);
    expect(timed.description).toBe('Line one\nLine two, with \\ and ;');
    // The same follow-ups give the same UIDs in every export.
    expect(buildICalendar(followups, { ...OPTIONS, now: new Date() })).toContain(
      `UID:${followupUid('f-day')}`,
    );
  });
});
