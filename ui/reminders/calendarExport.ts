// "Export follow-ups (.ics)": the upcoming follow-ups as an iCalendar file, saved where the user
// chooses in the native save dialog.
import { chooseFile, writeChosenText } from '@/files/fileCommands';
import { t } from '@/core/i18n';
import { APP_VERSION } from '@/appFrame';
import { startOfZonedDay, systemTimeZone, zonedDayKey } from './dueRules';
import { listUpcomingFollowups } from './followupRepository';
import { buildICalendar } from './icalendar';
import { channelLabel } from './startReminders';

/** At most this many follow-ups go into one file. */
export const CALENDAR_EXPORT_LIMIT = 10_000;

export interface CalendarExportResult {
  count: number;
  name: string;
}

/** Asks where to save, then writes the file; null when the user cancelled. */
export async function exportFollowupsToCalendar(
  now: Date = new Date(),
): Promise<CalendarExportResult | null> {
  const chosen = await chooseFile('export_ics', {
    title: t('agenda.exportTitle'),
    filterName: t('agenda.exportFilter'),
    suggestedName: 'follow-ups.ics',
  });
  if (!chosen) return null;
  const zone = systemTimeZone();
  const from = startOfZonedDay(zonedDayKey(now, zone), zone) ?? now;
  const followups = await listUpcomingFollowups(from.toISOString(), CALENDAR_EXPORT_LIMIT);
  const text = buildICalendar(
    followups.map((followup) => ({
      id: followup.id,
      dueAt: followup.dueAt,
      summary: t('agenda.eventSummary', {
        name: followup.leadName,
        channel: channelLabel(followup.channel),
      }),
    })),
    {
      timeZone: zone,
      now,
      productId: `-//Quorvel//Quorvel Desktop ${APP_VERSION}//EN`,
      calendarName: t('agenda.calendarName'),
    },
  );
  await writeChosenText(chosen.token, text);
  return { count: followups.length, name: chosen.name };
}
