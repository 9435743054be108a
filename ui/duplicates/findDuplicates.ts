// Finding groups of probable duplicates in one streamed pass over the live leads: pages of the
// few key columns in id order (the primary key's index), each lead's keys put into one map per
// kind of key; leads that share a key form a group. Groups with the same members are one group
// that lists every reason. Nothing is compared pair by pair, and only keys and ids stay in
// memory; the view reads the members of the groups it shows.
import { getLocalDb } from '@/core/db';
import { LEAD_SELECT } from '@/leads/leadColumns';
import { mapLeadRow, type Lead } from '@/leads/leadModel';
import { duplicateKeys, type DuplicateReason } from './duplicateKeys';

export const SCAN_PAGE_SIZE = 5000;

export interface DuplicateGroup {
  /** Member ids in ascending order. */
  ids: string[];
  reasons: DuplicateReason[];
  /** The shared key of the first reason; orders groups of the same size. */
  key: string;
}

export interface ScanProgress {
  read: number;
  total: number;
}

export interface ScanOptions {
  signal?: AbortSignal;
  onProgress?: (progress: ScanProgress) => void;
  pageSize?: number;
}

const REASONS: readonly DuplicateReason[] = ['email', 'phone', 'name'];

const KEY_COLUMNS =
  'SELECT id, first_name, last_name, email, phone, lead_profile, company_id, company_display_name ' +
  'FROM leads';

type Bucket = string | string[];

function add(map: Map<string, Bucket>, key: string | null, id: string): void {
  if (key === null) return;
  const bucket = map.get(key);
  if (bucket === undefined) map.set(key, id);
  else if (typeof bucket === 'string') map.set(key, [bucket, id]);
  else bucket.push(id);
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** Groups of live leads that share an e-mail address, a phone number or a name and company. */
export async function findDuplicateGroups(options: ScanOptions = {}): Promise<DuplicateGroup[]> {
  const db = await getLocalDb();
  if (!db) return [];
  const pageSize = Math.max(1, options.pageSize ?? SCAN_PAGE_SIZE);
  const counted = await db.select('SELECT count(*) AS n FROM leads');
  const total = Number(counted[0]?.n ?? 0);
  const maps: Record<DuplicateReason, Map<string, Bucket>> = {
    email: new Map(),
    phone: new Map(),
    name: new Map(),
  };
  let read = 0;
  let last = '';
  options.onProgress?.({ read, total });
  for (;;) {
    if (options.signal?.aborted) throw new Error('SCAN_CANCELLED');
    const rows = await db.select(`${KEY_COLUMNS} WHERE id > $1 ORDER BY id LIMIT $2`, [
      last,
      pageSize,
    ]);
    for (const row of rows) {
      const id = String(row.id);
      const keys = duplicateKeys({
        firstName: text(row.first_name) ?? '',
        lastName: text(row.last_name) ?? '',
        email: text(row.email),
        phone: text(row.phone),
        leadProfile: row.lead_profile === 'b2b' ? 'b2b' : 'b2c',
        companyId: text(row.company_id) ?? undefined,
        companyDisplayName: text(row.company_display_name) ?? undefined,
      });
      for (const reason of REASONS) add(maps[reason], keys[reason], id);
    }
    read += rows.length;
    options.onProgress?.({
      read: Math.min(read, Math.max(total, read)),
      total: Math.max(total, read),
    });
    if (rows.length < pageSize) break;
    last = String(rows[rows.length - 1].id);
  }

  const groups = new Map<string, DuplicateGroup>();
  for (const reason of REASONS) {
    for (const [key, bucket] of maps[reason]) {
      if (typeof bucket === 'string') continue;
      const ids = [...bucket].sort();
      const members = ids.join(' ');
      const group = groups.get(members);
      if (group) group.reasons.push(reason);
      else groups.set(members, { ids, reasons: [reason], key });
    }
    maps[reason].clear();
  }
  return [...groups.values()].sort(
    (a, b) => b.ids.length - a.ids.length || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0),
  );
}

/** The live leads of some groups, read in one statement; leads gone since are left out. */
export async function readGroupMembers(
  groups: readonly DuplicateGroup[],
): Promise<Map<string, Lead>> {
  const db = await getLocalDb();
  const found = new Map<string, Lead>();
  const ids = groups.flatMap((group) => group.ids);
  if (!db || ids.length === 0) return found;
  const rows = await db.select(`${LEAD_SELECT} WHERE id IN (SELECT value FROM json_each($1))`, [
    JSON.stringify(ids),
  ]);
  for (const row of rows) {
    const lead = mapLeadRow(row);
    found.set(lead.id, lead);
  }
  return found;
}
