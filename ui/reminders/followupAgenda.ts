// The "Today" agenda: overdue follow-ups first, then today's, read with one LIMITed indexed
// statement; "Done" records the follow-up as done in the lead's history and proposes the next
// follow-up by the lead-default rules.
import { errorMessage } from '@/core/errors';
import { ref, shallowRef } from 'vue';
import { addLeadFollowup } from '@/leads/leadActivityRepository';
import { dayToNoonIso, formatLocalDay, type LeadStatus } from '@/leads/leadModel';
import { appendLeadHistory } from '@/leads/leadRepository';
import { agendaBucket, endOfTodayBoundIso, zonedDayKey, type AgendaBucket } from './dueRules';
import {
  countDueFollowups,
  listDueFollowups,
  markFollowupDone,
  type DueFollowup,
} from './followupRepository';
import { hideCutoff } from './followupReminders';

export const AGENDA_LIMIT = 20;
export const FOLLOWUP_DONE_HISTORY_TYPE = 'followup_done';

export interface AgendaItem extends DueFollowup {
  bucket: AgendaBucket;
}

/** A follow-up just marked done, with the proposed day of the next one (YYYY-MM-DD or ''). */
export interface AgendaProposal {
  item: AgendaItem;
  day: string;
}

export interface AgendaOptions {
  timeZone(): string;
  now(): Date;
  hideDays(): number;
  /** The next follow-up proposed for a lead of this status (the lead-default rules), or null. */
  suggest(status: LeadStatus, now: Date): string | null;
  /** The history entry's text for a follow-up marked done. */
  doneText(item: AgendaItem): string;
}

export function createFollowupAgenda(options: AgendaOptions) {
  const items = shallowRef<AgendaItem[]>([]);
  const total = ref(0);
  const loading = ref(false);
  const error = ref<string | null>(null);
  const proposals = ref<Record<string, AgendaProposal>>({});
  let run = 0;

  async function load(): Promise<void> {
    const mine = ++run;
    loading.value = true;
    error.value = null;
    try {
      const now = options.now();
      const zone = options.timeZone();
      const bound = endOfTodayBoundIso(now, zone);
      const from = hideCutoff(options.hideDays(), now);
      const rows = await listDueFollowups({ beforeIso: bound, fromIso: from, limit: AGENDA_LIMIT });
      // Only a full page needs the count of what it leaves out.
      const count = rows.length < AGENDA_LIMIT ? rows.length : await countDueFollowups(bound, from);
      if (mine !== run) return;
      // Rows come soonest first: every overdue one before today's.
      items.value = rows.map((row) => ({ ...row, bucket: agendaBucket(row.dueAt, now, zone) }));
      total.value = count;
    } catch (reason) {
      if (mine === run) error.value = errorMessage(reason);
    } finally {
      if (mine === run) loading.value = false;
    }
  }

  /** Marks a follow-up done, writes it to the lead's history and proposes the next day. */
  async function done(item: AgendaItem): Promise<void> {
    error.value = null;
    try {
      await markFollowupDone(item.id);
      await appendLeadHistory(item.leadId, FOLLOWUP_DONE_HISTORY_TYPE, options.doneText(item));
      const now = options.now();
      const suggested = options.suggest(item.leadStatus as LeadStatus, now);
      const day = suggested ? zonedDayKey(new Date(suggested), options.timeZone()) : '';
      proposals.value = { ...proposals.value, [item.id]: { item, day } };
      items.value = items.value.filter((candidate) => candidate.id !== item.id);
      total.value = Math.max(0, total.value - 1);
    } catch (reason) {
      error.value = errorMessage(reason);
    }
  }

  /** Adds the proposed (or edited) next follow-up on the same channel. */
  async function schedule(id: string, day: string): Promise<void> {
    const proposal = proposals.value[id];
    if (!proposal || !/^\d{4}-\d{2}-\d{2}$/.test(day)) return;
    error.value = null;
    try {
      await addLeadFollowup(
        proposal.item.leadId,
        { channel: proposal.item.channel || 'other', dueAtIso: dayToNoonIso(day) },
        options.hideDays(),
      );
      dismiss(id);
      if (day <= formatLocalDay(options.now())) await load();
    } catch (reason) {
      error.value = errorMessage(reason);
    }
  }

  function dismiss(id: string): void {
    const rest = { ...proposals.value };
    delete rest[id];
    proposals.value = rest;
  }

  return { items, total, loading, error, proposals, load, done, schedule, dismiss };
}

export type FollowupAgenda = ReturnType<typeof createFollowupAgenda>;
