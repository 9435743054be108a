// A lead's activity history and planned follow-ups: reading both, adding a follow-up, keeping
// the lead's next follow-up in step, and which channels a lead can be followed up on.
import { getLocalDb, requireLocalDb } from '@/core/db';
import {
  defaultFollowupListHideDays,
  followupCutoffIso,
  nowIso,
  type Lead,
  type LeadRow,
} from './leadModel';

export interface LeadHistoryEntry {
  id: string;
  type: string;
  body: string;
  happenedAt: string;
}

export interface LeadFollowup {
  id: string;
  channel: string;
  dueAt: string;
  note: string | null;
  updatedAt: string;
}

export const FOLLOWUP_CHANNELS = [
  'email',
  'phone',
  'sms',
  'teams',
  'meeting',
  'linkedin',
  'other',
] as const;
export type FollowupChannel = (typeof FOLLOWUP_CHANNELS)[number];

const BUSINESS_CHANNEL_ORDER: readonly FollowupChannel[] = [
  'email',
  'phone',
  'sms',
  'teams',
  'linkedin',
  'meeting',
  'other',
];
const CONSUMER_CHANNEL_ORDER: readonly FollowupChannel[] = [
  'email',
  'phone',
  'sms',
  'meeting',
  'other',
];

/** Id of the row that stands for a lead's own next follow-up when it has none listed. */
export const PLANNED_FOLLOWUP_ID = '__pipeline_next_followup__';

const DEFAULT_LIST_LIMIT = 50;

function text(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

function clampLimit(limit: number): number {
  const whole = Math.floor(limit);
  if (Number.isNaN(whole)) return 1;
  return Math.min(100, Math.max(1, whole));
}

function cutoffFor(hideDays: number, now: Date = new Date()): string | null {
  return followupCutoffIso(hideDays, now);
}

export function mapHistoryRow(row: LeadRow): LeadHistoryEntry {
  return {
    id: text(row.id),
    type: text(row.type),
    body: text(row.body),
    happenedAt: text(row.happened_at),
  };
}

export function mapFollowupRow(row: LeadRow): LeadFollowup {
  const note = text(row.note);
  return {
    id: text(row.id),
    channel: text(row.channel),
    dueAt: text(row.due_at),
    note: note === '' ? null : note,
    updatedAt: text(row.updated_at),
  };
}

/** The lead's history, newest first. */
export async function listLeadHistory(
  leadId: string,
  limit: number = DEFAULT_LIST_LIMIT,
): Promise<LeadHistoryEntry[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const rows = await db.select(
    'SELECT id, type, body, happened_at FROM lead_history WHERE lead_id = $1 ' +
      'ORDER BY happened_at DESC LIMIT $2',
    [leadId, clampLimit(limit)],
  );
  return rows.map(mapHistoryRow);
}

/** The lead's follow-ups not older than the cut-off, the one due soonest first. */
export async function listLeadFollowups(
  leadId: string,
  limit: number = DEFAULT_LIST_LIMIT,
  hideDays: number = defaultFollowupListHideDays,
): Promise<LeadFollowup[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const bounded = clampLimit(limit);
  const cutoff = cutoffFor(hideDays);
  const rows =
    cutoff === null
      ? await db.select(
          'SELECT id, channel, due_at, note, updated_at FROM lead_followups WHERE lead_id = $1 ' +
            'ORDER BY due_at ASC, updated_at ASC LIMIT $2',
          [leadId, bounded],
        )
      : await db.select(
          'SELECT id, channel, due_at, note, updated_at FROM lead_followups WHERE lead_id = $1 ' +
            'AND due_at >= $2 ORDER BY due_at ASC, updated_at ASC LIMIT $3',
          [leadId, cutoff, bounded],
        );
  return rows.map(mapFollowupRow);
}

function presentText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const candidate = text(value);
  return candidate.trim() === '' ? null : candidate;
}

/**
 * Sets the lead's next follow-up to its earliest follow-up not older than the cut-off (or
 * clears it when all are older). A lead without follow-ups keeps what the editor set, and so
 * does a lead whose last edit is newer than its newest follow-up: a date saved in the editor
 * stands until the follow-ups change. Writes only when the date changes; true when it did.
 */
export async function syncNextFollowupDueAt(
  leadId: string,
  hideDays: number = defaultFollowupListHideDays,
): Promise<boolean> {
  const db = await requireLocalDb();
  const counted = await db.select<{ n: unknown; changed: unknown; edited: unknown }>(
    'SELECT COUNT(*) AS n, MAX(updated_at) AS changed, (SELECT MAX(happened_at) FROM ' +
      "lead_history WHERE lead_id = $1 AND type = 'lead_updated') AS edited " +
      'FROM lead_followups WHERE lead_id = $1',
    [leadId],
  );
  const count = Number(counted[0]?.n ?? 0);
  if (!(count > 0)) return false;
  const edited = presentText(counted[0]?.edited);
  const changed = presentText(counted[0]?.changed);
  if (edited !== null && changed !== null && edited > changed) return false;
  const now = new Date();
  const cutoff = cutoffFor(hideDays, now);
  const at = now.toISOString();
  const rows =
    cutoff === null
      ? await db.select<{ m: unknown }>(
          'SELECT MIN(due_at) AS m FROM lead_followups WHERE lead_id = $1',
          [leadId],
        )
      : await db.select<{ m: unknown }>(
          'SELECT MIN(due_at) AS m FROM lead_followups WHERE lead_id = $1 AND due_at >= $2',
          [leadId, cutoff],
        );
  const next = presentText(rows[0]?.m);
  if (next === null && cutoff === null) return false;
  const result = await db.execute(
    'UPDATE leads SET next_followup_due_at = $1, updated_at = $2 ' +
      'WHERE id = $3 AND next_followup_due_at IS NOT $1',
    [next, at, leadId],
  );
  return result.rowsAffected > 0;
}

export interface NewLeadFollowup {
  channel: string;
  dueAtIso: string;
  note?: string | null;
}

/** Stores a follow-up and brings the lead's next follow-up in step. */
export async function addLeadFollowup(
  leadId: string,
  followup: NewLeadFollowup,
  hideDays: number = defaultFollowupListHideDays,
): Promise<void> {
  const db = await requireLocalDb();
  const at = nowIso();
  const channel = String(followup.channel ?? '').trim() || 'email';
  const note =
    followup.note === undefined || followup.note === null ? null : String(followup.note).trim();
  await db.execute(
    'INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, $7)',
    [crypto.randomUUID(), leadId, channel, followup.dueAtIso, note, at, at],
  );
  await syncNextFollowupDueAt(leadId, hideDays);
}

function trimmedOrNull(value: string | null | undefined): string | null {
  const trimmed = typeof value === 'string' ? value.trim() : '';
  return trimmed === '' ? null : trimmed;
}

export interface ContactInfo {
  email: string | null;
  phone: string | null;
}

type LeadLookup =
  | ReadonlyMap<string, Lead>
  | Readonly<Record<string, Lead>>
  | readonly Lead[]
  | ((id: string) => Lead | undefined);

function findLead(all: LeadLookup | undefined, id: string): Lead | undefined {
  if (!all) return undefined;
  if (typeof all === 'function') return all(id);
  if (Array.isArray(all)) return (all as readonly Lead[]).find((lead) => lead.id === id);
  if (all instanceof Map) return all.get(id);
  const record = all as Readonly<Record<string, Lead>>;
  return Object.prototype.hasOwnProperty.call(record, id) ? record[id] : undefined;
}

/** The e-mail and phone to reach a lead by: a business lead's contact person's, or its own. */
export function effectiveContactInfo(lead: Lead, allLeads?: LeadLookup): ContactInfo {
  if (lead.leadProfile === 'b2b' && allLeads) {
    const contactId = (lead.primaryContactId ?? '').trim();
    const contact = contactId === '' ? undefined : findLead(allLeads, contactId);
    if (contact)
      return { email: trimmedOrNull(contact.email), phone: trimmedOrNull(contact.phone) };
  }
  return { email: trimmedOrNull(lead.email), phone: trimmedOrNull(lead.phone) };
}

/** Channels a lead can be followed up on, in offer order; never empty. */
export function availableFollowupChannels(lead: Lead, allLeads?: LeadLookup): FollowupChannel[] {
  const order = lead.leadProfile === 'b2b' ? BUSINESS_CHANNEL_ORDER : CONSUMER_CHANNEL_ORDER;
  const contact = effectiveContactInfo(lead, allLeads);
  return order.filter((channel) => {
    if (channel === 'email') return contact.email !== null;
    if (channel === 'phone' || channel === 'sms') return contact.phone !== null;
    return true;
  });
}

export function isFollowupChannelAllowed(
  lead: Lead,
  channel: string,
  allLeads?: LeadLookup,
): boolean {
  const trimmed = String(channel ?? '').trim();
  if (!(FOLLOWUP_CHANNELS as readonly string[]).includes(trimmed)) return false;
  return availableFollowupChannels(lead, allLeads).includes(trimmed as FollowupChannel);
}

/**
 * The rows of the follow-up table: the loaded follow-ups, else the lead's own next follow-up
 * as a planned row, else none.
 */
export function followupTableRows(lead: Lead | null, followups: LeadFollowup[]): LeadFollowup[] {
  if (followups.length > 0) return followups;
  const next = lead?.nextFollowupDueAt;
  if (!lead || !next || next.trim() === '') return [];
  return [
    {
      id: PLANNED_FOLLOWUP_ID,
      channel: 'other',
      dueAt: next,
      note: null,
      updatedAt: lead.updatedAt,
    },
  ];
}
