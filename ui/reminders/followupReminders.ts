// Announces follow-ups on the desktop while the app runs: one summary at start-up of what is
// due today or overdue, then one notification per follow-up when it falls due. Each follow-up
// is recorded as announced before its notification goes out, so none is announced twice.
import { Channel, invoke, isDesktopShell } from '@/core/bridge';
import { defaultFollowupListHideDays, followupCutoffIso } from '@/leads/leadModel';
import {
  countDueFollowups,
  listDueFollowups,
  markFollowupsAnnounced,
  type DueFollowup,
} from './followupRepository';
import {
  dueCandidateBoundIso,
  endOfTodayBoundIso,
  followupDueInstant,
  isFollowupDue,
} from './dueRules';

export interface DesktopNotification {
  title: string;
  body: string;
  /** What a click opens: "lead:<id>" or "agenda". */
  target: string;
  actionLabel: string;
}

export interface ReminderTexts {
  summary(count: number): { title: string; body: string };
  due(followup: DueFollowup): { title: string; body: string };
  openLead: string;
  openAgenda: string;
}

export interface ReminderDeps {
  enabled(): boolean;
  hideDays(): number;
  timeZone(): string;
  now(): Date;
  texts: ReminderTexts;
  show(notification: DesktopNotification): Promise<void>;
}

/** Longest wait between two looks at the follow-ups (new ones are added while the app runs). */
export const REMINDER_SCAN_MS = 15_000;
const PAGE = 50;
// More due at once than this (after a sleep, say) are announced as one summary.
const MAX_SINGLE_NOTIFICATIONS = 3;

export function hideCutoff(days: number, now: Date): string | null {
  return followupCutoffIso(
    typeof days === 'number' && Number.isFinite(days) ? days : defaultFollowupListHideDays,
    now,
  );
}

export class ReminderRunner {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;
  private running: Promise<void> = Promise.resolve();

  constructor(private readonly deps: ReminderDeps) {}

  /** Follow-ups that have fallen due and were not announced yet, with the next one to come. */
  private async dueNow(now: Date): Promise<{ due: DueFollowup[]; nextAt: number | null }> {
    const zone = this.deps.timeZone();
    const candidates = await listDueFollowups({
      beforeIso: dueCandidateBoundIso(now),
      fromIso: hideCutoff(this.deps.hideDays(), now),
      limit: PAGE,
      unannouncedOnly: true,
    });
    const due: DueFollowup[] = [];
    let nextAt: number | null = null;
    for (const followup of candidates) {
      if (isFollowupDue(followup.dueAt, now, zone)) {
        due.push(followup);
      } else {
        const at = followupDueInstant(followup.dueAt, zone)?.getTime();
        if (at !== undefined && (nextAt === null || at < nextAt)) nextAt = at;
      }
    }
    return { due, nextAt };
  }

  /** Records every follow-up due by now as announced, without a notification each. */
  private async absorbDue(now: Date): Promise<void> {
    for (let page = 0; page < 100; page += 1) {
      const { due } = await this.dueNow(now);
      if (due.length === 0) return;
      await markFollowupsAnnounced(due.map((followup) => followup.id));
      if (due.length < PAGE) return;
    }
  }

  private async showSummary(count: number): Promise<void> {
    const { title, body } = this.deps.texts.summary(count);
    await this.deps.show({
      title,
      body,
      target: 'agenda',
      actionLabel: this.deps.texts.openAgenda,
    });
  }

  /**
   * Today's and overdue follow-ups that have fallen due by now: those of today that have a
   * later time of their own are left to their own notification.
   */
  private async countFallenDue(now: Date): Promise<number> {
    const zone = this.deps.timeZone();
    const endOfToday = endOfTodayBoundIso(now, zone);
    const total = await countDueFollowups(endOfToday, hideCutoff(this.deps.hideDays(), now));
    if (total === 0) return 0;
    const later = await listDueFollowups({
      beforeIso: endOfToday,
      fromIso: now.toISOString(),
      limit: 500,
    });
    return total - later.filter((followup) => !isFollowupDue(followup.dueAt, now, zone)).length;
  }

  /** At start-up: one summary of the follow-ups due today or overdue. */
  async startup(): Promise<void> {
    const now = this.deps.now();
    if (this.deps.enabled()) {
      const count = await this.countFallenDue(now);
      await this.absorbDue(now);
      if (count > 0) await this.showSummary(count);
    } else {
      await this.absorbDue(now);
    }
  }

  /** One look: announces what fell due since the last; answers when to look again (ms). */
  async scan(): Promise<number> {
    const now = this.deps.now();
    const { due, nextAt } = await this.dueNow(now);
    if (due.length > 0) {
      await markFollowupsAnnounced(due.map((followup) => followup.id));
      if (this.deps.enabled()) {
        if (due.length > MAX_SINGLE_NOTIFICATIONS) {
          await this.showSummary(due.length);
        } else {
          for (const followup of due) {
            const { title, body } = this.deps.texts.due(followup);
            await this.deps.show({
              title,
              body,
              target: `lead:${followup.leadId}`,
              actionLabel: this.deps.texts.openLead,
            });
          }
        }
      }
      // A full page may hide more: look again at once.
      if (due.length === PAGE) return 0;
    }
    const untilNext = nextAt === null ? REMINDER_SCAN_MS : nextAt - now.getTime();
    return Math.min(REMINDER_SCAN_MS, Math.max(250, untilNext));
  }

  /** Runs the start-up summary, then looks again and again until stopped. */
  start(): void {
    const loop = async (first: boolean): Promise<void> => {
      let wait = REMINDER_SCAN_MS;
      try {
        if (first) await this.startup();
        wait = await this.scan();
      } catch (reason) {
        console.warn('Quorvel follow-up reminders:', reason);
      }
      if (this.stopped) return;
      this.timer = setTimeout(() => {
        this.running = loop(false);
      }, wait);
    };
    this.running = loop(true);
  }

  async stop(): Promise<void> {
    this.stopped = true;
    if (this.timer !== undefined) clearTimeout(this.timer);
    await this.running;
  }
}

/** Shows a notification through the shell. */
export async function showDesktopNotification(notification: DesktopNotification): Promise<void> {
  await invoke('plugin:notifications|show', { ...notification });
}

/** Calls `onClick` with the target of each clicked notification; false without a service. */
export async function listenForNotificationClicks(
  onClick: (target: string) => void,
): Promise<boolean> {
  if (!isDesktopShell()) return false;
  try {
    const channel = new Channel<{ target?: unknown }>((message) => {
      if (typeof message?.target === 'string') onClick(message.target);
    });
    await invoke('plugin:notifications|listen', { onEvent: channel });
    return true;
  } catch {
    return false;
  }
}
