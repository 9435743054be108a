// Merging duplicate leads into one, and undoing a merge.
//
// A merge keeps one lead and gives it, field by field, the value the user chose; moves the
// history entries and follow-ups of the other leads to it; points business leads whose contact
// person was one of the others at the kept lead; writes a "merged" history entry naming the
// others; applies the GDPR hold; and deletes the others. All of it is one transaction.
//
// The merged leads do not go to recently deleted: their history and follow-ups live on in the
// kept lead, so a restored copy would be an empty shell. Instead the merge's record keeps their
// rows, what moved and the kept lead as it was, so the merge can be undone from the kept lead's
// history until the kept lead next changes (a field, a history entry or a follow-up; the
// recomputed next follow-up does not count). Records are purged with recently deleted leads.
import { errorMessage } from '@/core/errors';
import { getLocalDb, requireLocalDb } from '@/core/db';
import { LEAD_ROW_COLUMNS } from '@/leads/deletedLeads';
import { leadDisplayName } from '@/leads/leadDisplay';
import { mapLeadRow, normalizeLeadStatus, type Lead, type LeadStatus } from '@/leads/leadModel';
import { LEAD_SELECT, WRITABLE_LEAD_COLUMNS } from '@/leads/leadColumns';

/** The choices of a merge: one per row of the side-by-side table. */
export const MERGE_FIELDS = [
  { key: 'name', fields: ['firstName', 'lastName'] },
  { key: 'email', fields: ['email'] },
  { key: 'phone', fields: ['phone'] },
  { key: 'status', fields: ['status'] },
  { key: 'visibility', fields: ['visibility'] },
  { key: 'leadProfile', fields: ['leadProfile'] },
  { key: 'company', fields: ['companyId', 'companyDisplayName'] },
  { key: 'primaryContactId', fields: ['primaryContactId'] },
  { key: 'leadSource', fields: ['leadSource'] },
  { key: 'disqualificationReason', fields: ['disqualificationReason'] },
  { key: 'nextFollowupDueAt', fields: ['nextFollowupDueAt'] },
  { key: 'expectedCloseDate', fields: ['expectedCloseDate'] },
  { key: 'expectedValue', fields: ['expectedValueAmountMinor', 'expectedValueCurrency'] },
  { key: 'gdprConsentAt', fields: ['gdprConsentAt'] },
] as const satisfies readonly { key: string; fields: readonly (keyof Lead)[] }[];

export type MergeFieldKey = (typeof MERGE_FIELDS)[number]['key'];

/** For each row of the table, the id of the lead whose value wins. */
export type MergeChoices = Record<MergeFieldKey, string>;

function filled(value: unknown): boolean {
  if (value === null || value === undefined) return false;
  return typeof value !== 'string' || value.trim() !== '';
}

/** Whether a lead has a value for a row of the table. */
export function hasValue(lead: Lead, key: MergeFieldKey): boolean {
  const row = MERGE_FIELDS.find((entry) => entry.key === key)!;
  return row.fields.some((field) => filled(lead[field]));
}

/** What a row shows for a lead, as one comparable text. */
export function valueSignature(lead: Lead, key: MergeFieldKey): string {
  const row = MERGE_FIELDS.find((entry) => entry.key === key)!;
  return JSON.stringify(row.fields.map((field) => (filled(lead[field]) ? lead[field] : null)));
}

/** Whether the leads hold different values for a row. */
export function differs(leads: readonly Lead[], key: MergeFieldKey): boolean {
  return new Set(leads.map((lead) => valueSignature(lead, key))).size > 1;
}

/** The preselected choices: per row, the newest non-empty value (else the kept lead's). */
export function defaultChoices(leads: readonly Lead[], keptId: string): MergeChoices {
  const newestFirst = [...leads].sort((a, b) =>
    a.updatedAt === b.updatedAt ? 0 : a.updatedAt < b.updatedAt ? 1 : -1,
  );
  const choices = {} as MergeChoices;
  for (const { key } of MERGE_FIELDS) {
    choices[key] = newestFirst.find((lead) => hasValue(lead, key))?.id ?? keptId;
  }
  return choices;
}

/** The merged lead's fields, every one present (null where it has no value). */
export interface MergedFields {
  firstName: string;
  lastName: string;
  email: string | null;
  phone: string | null;
  status: LeadStatus;
  visibility: Lead['visibility'];
  leadProfile: Lead['leadProfile'];
  companyId: string | null;
  companyDisplayName: string | null;
  primaryContactId: string | null;
  leadSource: string | null;
  disqualificationReason: string | null;
  nextFollowupDueAt: string | null;
  expectedCloseDate: string | null;
  expectedValueAmountMinor: number | null;
  expectedValueCurrency: string | null;
  gdprConsentAt: string | null;
}

/**
 * The kept lead's fields after the merge: each row from the chosen lead, then the rules every
 * save follows: only business leads keep a company and a contact person (never one of the
 * merged leads), a reason only for lost leads, and the GDPR hold on the status.
 */
export function mergedFields(
  leads: readonly Lead[],
  keptId: string,
  choices: Partial<MergeChoices>,
): MergedFields {
  const kept = leads.find((lead) => lead.id === keptId);
  if (!kept) throw new Error('LEAD_NOT_FOUND');
  const from = (key: MergeFieldKey): Lead => leads.find((lead) => lead.id === choices[key]) ?? kept;
  const text = (value: string | null | undefined): string | null =>
    typeof value === 'string' && value.trim() !== '' ? value : null;
  const name = from('name');
  const company = from('company');
  const value = from('expectedValue');
  const merged: MergedFields = {
    firstName: name.firstName,
    lastName: name.lastName,
    email: text(from('email').email),
    phone: text(from('phone').phone),
    status: from('status').status,
    visibility: from('visibility').visibility,
    leadProfile: from('leadProfile').leadProfile,
    companyId: text(company.companyId),
    companyDisplayName: text(company.companyDisplayName),
    primaryContactId: text(from('primaryContactId').primaryContactId),
    leadSource: text(from('leadSource').leadSource),
    disqualificationReason: text(from('disqualificationReason').disqualificationReason),
    nextFollowupDueAt: text(from('nextFollowupDueAt').nextFollowupDueAt),
    expectedCloseDate: text(from('expectedCloseDate').expectedCloseDate),
    expectedValueAmountMinor:
      typeof value.expectedValueAmountMinor === 'number' ? value.expectedValueAmountMinor : null,
    expectedValueCurrency: text(value.expectedValueCurrency),
    gdprConsentAt: text(from('gdprConsentAt').gdprConsentAt),
  };
  if (merged.leadProfile !== 'b2b') {
    merged.companyId = null;
    merged.companyDisplayName = null;
    merged.primaryContactId = null;
  }
  const merging = new Set(leads.map((lead) => lead.id));
  if (merged.primaryContactId !== null && merging.has(merged.primaryContactId.trim()))
    merged.primaryContactId = null;
  if (merged.status !== 'lost') merged.disqualificationReason = null;
  merged.status = normalizeLeadStatus(merged.leadProfile, merged.gdprConsentAt, merged.status);
  return merged;
}

/** The body of the "merged" history entry: the merged leads' names and addresses. */
export function mergedEntryBody(others: readonly Lead[]): string {
  return others
    .map((lead) => {
      const name = leadDisplayName(lead);
      const email = lead.email?.trim();
      return email ? `${name} <${email}>` : name;
    })
    .join('; ');
}

const ROW_JSON = (alias: string): string =>
  `json_object(${LEAD_ROW_COLUMNS.split(', ')
    .map((column) => `'${column}', ${alias}.${column}`)
    .join(', ')})`;

// What counts as a change of the kept lead: every column but the update time and the next
// follow-up, which opening a lead with follow-ups recomputes.
const CONTENT_COLUMNS = LEAD_ROW_COLUMNS.split(', ').filter(
  (column) => column !== 'updated_at' && column !== 'next_followup_due_at',
);
const CONTENT_JSON = (alias: string): string =>
  `json_object(${CONTENT_COLUMNS.map((column) => `'${column}', ${alias}.${column}`).join(', ')})`;

const UPDATED_COLUMNS = WRITABLE_LEAD_COLUMNS.map((spec) => spec.column);

const OTHERS = 'SELECT value FROM json_each($3)';

export interface MergeRequest {
  keptId: string;
  otherIds: readonly string[];
  choices: Partial<MergeChoices>;
}

export interface MergeResult {
  mergeId: string;
  historyId: string;
}

/**
 * Merges the other leads into the kept one (see the top of this file). Fails with
 * "LEAD_NOT_FOUND" when any of them is not a live lead, and changes nothing then.
 */
export async function mergeLeads(
  request: MergeRequest,
  now: Date = new Date(),
): Promise<MergeResult> {
  const db = await requireLocalDb();
  const otherIds = [...new Set(request.otherIds)].filter((id) => id !== request.keptId);
  if (otherIds.length === 0) throw new Error('NOTHING_TO_MERGE');
  const ids = [request.keptId, ...otherIds];
  const rows = await db.select(`${LEAD_SELECT} WHERE id IN (SELECT value FROM json_each($1))`, [
    JSON.stringify(ids),
  ]);
  const leads = rows.map(mapLeadRow);
  if (leads.length !== ids.length) throw new Error('LEAD_NOT_FOUND');
  const others = otherIds.map((id) => leads.find((lead) => lead.id === id)!);
  const fields = mergedFields(leads, request.keptId, request.choices);
  const mergeId = crypto.randomUUID();
  const historyId = crypto.randomUUID();
  const at = now.toISOString();
  const values: unknown[] = [
    mergeId,
    request.keptId,
    JSON.stringify(otherIds),
    at,
    historyId,
    mergedEntryBody(others),
  ];
  const kept = leads.find((lead) => lead.id === request.keptId) as unknown as Record<
    string,
    unknown
  >;
  const sets = WRITABLE_LEAD_COLUMNS.map((spec) => {
    // A column the merge table does not offer keeps the kept lead's value.
    values.push(
      spec.field in fields ? fields[spec.field as keyof MergedFields] : (kept[spec.field] ?? null),
    );
    return `${spec.column} = $${values.length}`;
  });
  const sql = [
    'BEGIN IMMEDIATE;',
    // The record first; its NOT NULL column refuses the merge when a lead is missing by now.
    'INSERT INTO lead_merges (id, kept_id, history_id, merged_at, kept_before_json, merged_json, ' +
      'state) SELECT $1, $2, $5, $4, CASE WHEN (SELECT count(*) FROM leads WHERE id IN ' +
      `(${OTHERS})) = json_array_length($3) THEN (SELECT ${ROW_JSON('k')} FROM leads k ` +
      `WHERE k.id = $2) END, (SELECT json_group_array(${ROW_JSON('o')}) FROM leads o ` +
      `WHERE o.id IN (${OTHERS})), 'running';`,
    "INSERT INTO lead_merge_moves (merge_id, kind, item_id, from_id) SELECT $1, 'history', id, " +
      `lead_id FROM lead_history WHERE lead_id IN (${OTHERS});`,
    "INSERT INTO lead_merge_moves (merge_id, kind, item_id, from_id) SELECT $1, 'followup', id, " +
      `lead_id FROM lead_followups WHERE lead_id IN (${OTHERS});`,
    "INSERT INTO lead_merge_moves (merge_id, kind, item_id, from_id) SELECT $1, 'contact', id, " +
      `primary_contact_id FROM leads WHERE primary_contact_id IN (${OTHERS}) AND id <> $2 ` +
      `AND id NOT IN (${OTHERS});`,
    `UPDATE lead_history SET lead_id = $2 WHERE lead_id IN (${OTHERS});`,
    `UPDATE lead_followups SET lead_id = $2 WHERE lead_id IN (${OTHERS});`,
    `UPDATE leads SET primary_contact_id = $2 WHERE primary_contact_id IN (${OTHERS}) ` +
      `AND id <> $2 AND id NOT IN (${OTHERS});`,
    `UPDATE leads SET ${sets.join(', ')}, updated_at = $4 WHERE id = $2;`,
    `DELETE FROM leads WHERE id IN (${OTHERS});`,
    'INSERT INTO lead_history (id, lead_id, author_user_id, type, body, happened_at, created_at) ' +
      "VALUES ($5, $2, NULL, 'merged', $6, $4, $4);",
    `UPDATE lead_merges SET state = 'done', kept_after_json = (SELECT ${CONTENT_JSON('k')} ` +
      'FROM leads k WHERE k.id = $2), history_count = (SELECT count(*) FROM lead_history ' +
      'WHERE lead_id = $2), followup_count = (SELECT count(*) FROM lead_followups ' +
      'WHERE lead_id = $2) WHERE id = $1;',
    'COMMIT;',
  ].join('\n');
  try {
    await db.execute(sql, values);
  } catch (reason) {
    const message = errorMessage(reason);
    if (message.includes('lead_merges.kept_before_json')) throw new Error('LEAD_NOT_FOUND');
    throw reason;
  }
  return { mergeId, historyId };
}

/** Whether a merge (named by its record as `m`) can still be undone. */
const UNDOABLE = (m: string): string =>
  `${m}.state = 'done' ` +
  `AND EXISTS (SELECT 1 FROM leads k WHERE k.id = ${m}.kept_id AND ${CONTENT_JSON('k')} = ${m}.kept_after_json) ` +
  `AND (SELECT count(*) FROM lead_history h WHERE h.lead_id = ${m}.kept_id) = ${m}.history_count ` +
  `AND (SELECT count(*) FROM lead_followups f WHERE f.lead_id = ${m}.kept_id) = ${m}.followup_count ` +
  `AND NOT EXISTS (SELECT 1 FROM json_each(${m}.merged_json) j JOIN leads l ` +
  `ON l.id = json_extract(j.value, '$.id'))`;

export type MergeUndoState = 'undoable' | 'changed' | 'undone' | 'unknown';

/** The undo state of the merge that wrote a "merged" history entry. */
export async function mergeUndoState(historyId: string): Promise<MergeUndoState> {
  const db = await getLocalDb();
  if (!db) return 'unknown';
  const rows = await db.select(
    `SELECT m.state AS state, CASE WHEN ${UNDOABLE('m')} THEN 1 ELSE 0 END AS undoable ` +
      'FROM lead_merges m WHERE m.history_id = $1',
    [historyId],
  );
  if (rows.length === 0) return 'unknown';
  if (rows[0].state === 'undone') return 'undone';
  return Number(rows[0].undoable) === 1 ? 'undoable' : 'changed';
}

const RESTORE_ROW = (json: string): string =>
  LEAD_ROW_COLUMNS.split(', ')
    .map((column) => `json_extract(${json}, '$.${column}')`)
    .join(', ');

/**
 * Undoes the merge that wrote a "merged" history entry, in one transaction: the merged leads
 * come back as they were with their history and follow-ups, repointed business leads that
 * still name the kept lead name their contact again, and the kept lead gets its fields back.
 * Fails with "MERGE_NOT_UNDOABLE" when the kept lead has changed since (nothing is changed).
 */
export async function undoMerge(historyId: string): Promise<void> {
  const db = await requireLocalDb();
  const found = await db.select('SELECT id FROM lead_merges WHERE history_id = $1', [historyId]);
  if (found.length === 0) throw new Error('MERGE_NOT_FOUND');
  const mergeId = String(found[0].id);
  const undoing = "m.id = $1 AND m.state = 'undoing'";
  const restoreKept = UPDATED_COLUMNS.map(
    (column) => `${column} = json_extract(m.kept_before_json, '$.${column}')`,
  );
  const result = await db.execute(
    [
      'BEGIN IMMEDIATE;',
      `UPDATE lead_merges SET state = 'undoing' WHERE id = $1 AND ${UNDOABLE('lead_merges')};`,
      `INSERT INTO leads (${LEAD_ROW_COLUMNS}) SELECT ${RESTORE_ROW('j.value')} ` +
        `FROM lead_merges m, json_each(m.merged_json) j WHERE ${undoing};`,
      'UPDATE lead_history SET lead_id = mv.from_id FROM lead_merge_moves mv, lead_merges m ' +
        `WHERE ${undoing} AND mv.merge_id = m.id AND mv.kind = 'history' ` +
        'AND lead_history.id = mv.item_id;',
      'UPDATE lead_followups SET lead_id = mv.from_id FROM lead_merge_moves mv, lead_merges m ' +
        `WHERE ${undoing} AND mv.merge_id = m.id AND mv.kind = 'followup' ` +
        'AND lead_followups.id = mv.item_id;',
      'UPDATE leads SET primary_contact_id = mv.from_id FROM lead_merge_moves mv, lead_merges m ' +
        `WHERE ${undoing} AND mv.merge_id = m.id AND mv.kind = 'contact' ` +
        'AND leads.id = mv.item_id AND leads.primary_contact_id = m.kept_id;',
      'DELETE FROM lead_history WHERE id IN (SELECT m.history_id FROM lead_merges m ' +
        `WHERE ${undoing});`,
      `UPDATE leads SET ${restoreKept.join(', ')}, updated_at = json_extract(m.kept_before_json, ` +
        `'$.updated_at') FROM lead_merges m WHERE ${undoing} AND leads.id = m.kept_id;`,
      "UPDATE lead_merges SET state = 'undone' WHERE id = $1 AND state = 'undoing';",
      'COMMIT;',
    ].join('\n'),
    [mergeId],
  );
  if (result.rowsAffected === 0) throw new Error('MERGE_NOT_UNDOABLE');
}
