// Starts the follow-up reminders of the running page (loaded after the frame is shown, so it
// never delays the first screen) and opens what a clicked notification points at.
import type { Router } from 'vue-router';
import { isDesktopShell } from '@/core/bridge';
import { rawMessage, t, tCount, useLocaleSettingsStore } from '@/core/i18n';
import { useLeadUiDefaultsStore } from '@/leads/leadUiDefaults';
import { isDayFollowup, systemTimeZone, zonedDayKey } from './dueRules';
import type { DueFollowup } from './followupRepository';
import {
  ReminderRunner,
  listenForNotificationClicks,
  showDesktopNotification,
} from './followupReminders';
import { openLeadInLeadsView } from './openLead';
import { useReminderSettingsStore } from './reminderSettings';

/** The element id of the agenda widget, and the fragment that scrolls to it. */
export const AGENDA_ANCHOR = 'followup-agenda';

export function channelLabel(channel: string): string {
  const key = `leads.followupChannel.${channel}`;
  return rawMessage(key) !== undefined ? t(key) : channel;
}

/** Opens a notification's target: a lead in the leads view, or the agenda on the dashboard. */
export async function openReminderTarget(router: Router, target: string): Promise<void> {
  if (target.startsWith('lead:')) {
    await openLeadInLeadsView(router, target.slice('lead:'.length));
  } else if (target === 'agenda') {
    await router.push({ name: 'home', hash: `#${AGENDA_ANCHOR}` });
  }
}

let runner: ReminderRunner | null = null;

export function startFollowupReminders(router: Router): void {
  if (runner || !isDesktopShell()) return;
  const settings = useReminderSettingsStore();
  const defaults = useLeadUiDefaultsStore();
  const locale = useLocaleSettingsStore();
  const when = (followup: DueFollowup): string => {
    const zone = systemTimeZone();
    return isDayFollowup(followup.dueAt, zone)
      ? locale.formatDayLong(zonedDayKey(new Date(followup.dueAt), zone))
      : locale.formatDateTime(followup.dueAt);
  };
  runner = new ReminderRunner({
    enabled: () => settings.enabled,
    hideDays: () => defaults.followupListHideDueOlderThanDays,
    timeZone: systemTimeZone,
    now: () => new Date(),
    show: showDesktopNotification,
    texts: {
      summary: (count) => ({
        title: tCount('reminders.summaryTitle', count, { count }),
        body: t('reminders.summaryBody'),
      }),
      due: (followup) => ({
        title: t('reminders.dueTitle', { name: followup.leadName }),
        body: t('reminders.dueBody', {
          channel: channelLabel(followup.channel),
          when: when(followup),
        }),
      }),
      get openLead() {
        return t('reminders.openLead');
      },
      get openAgenda() {
        return t('reminders.openAgenda');
      },
    },
  });
  void listenForNotificationClicks((target) => void openReminderTarget(router, target));
  runner.start();
}
