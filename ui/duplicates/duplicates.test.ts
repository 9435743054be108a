// Finding and merging duplicates against the real SQL plugin.
import { beforeEach, describe, expect, it } from 'vitest';
import { moveLeadToDeleted } from '@/leads/deletedLeads';
import { addLeadFollowup, syncNextFollowupDueAt } from '@/leads/leadActivityRepository';
import type { LeadInput } from '@/leads/leadModel';
import { insertLocalLead, listLocalLeads, updateLocalLead } from '@/leads/leadRepository';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { phoneKey } from './duplicateKeys';
import { findDuplicateGroups } from './findDuplicates';
import {
  defaultChoices,
  differs,
  mergeLeads,
  mergeUndoState,
  undoMerge,
  type MergeChoices,
} from './mergeLeads';

const host = useQuorvelHost();

const lead = (extra: Partial<LeadInput>): LeadInput => ({
  firstName: 'Someone',
  lastName: 'Else',
  email: null,
  phone: null,
  status: 'open',
  visibility: 'private',
  leadProfile: 'b2c',
  gdprConsentAt: '2025-01-02T10:00:00.000Z',
  ...extra,
});

const business = (first: string, last: string, company: string, companyId: string) => ({
  firstName: first,
  lastName: last,
  leadProfile: 'b2b' as const,
  companyDisplayName: company,
  companyId,
});

/** Two leads each; names are unique per lead unless the case is about names. */
const CASES: [string, Partial<LeadInput>, Partial<LeadInput>, string[]][] = [
  ['e-mail case and blanks', { email: ' Ann.Lee@Example.COM ' }, { email: 'ann.lee@example.com' }, ['email']],
  ['phone with and without country code', { phone: '+47 555 01 234' }, { phone: '55501234' }, ['phone']],
  ['phone with 00 and with (0)', { phone: '0047 55501235' }, { phone: '+47 (0)555 01 235' }, ['phone']],
  ['phone with trunk zero', { phone: '+44 20 7946 0018' }, { phone: '020-7946-0018' }, ['phone']],
  ['phone of one-digit country code', { phone: '+1 (415) 555-0199' }, { phone: '415.555.0199' }, ['phone']],
  ['name order and accents', { firstName: 'Åsa', lastName: 'Øberg' }, { firstName: 'OBERG', lastName: 'asa' }, ['name']],
  ['name and company',
    business('José', 'Müller', 'Café Nord', 'c-1'),
    business('Muller', 'Jose', 'CAFE  NORD', 'c-2'), ['name']],
  ['everything alike is one group',
    { firstName: 'Liv', lastName: 'Holm', email: 'liv@example.com', phone: '+46 70 123 45 67' },
    { firstName: 'Liv', lastName: 'Holm', email: 'LIV@example.com', phone: '070-123 45 67' },
    ['email', 'phone', 'name']],
  ['same name, other company', business('Kim', 'Tran', 'Acme', 'c-3'), business('Kim', 'Tran', 'Beta', 'c-4'), []],
  ['phone one digit off', { phone: '+47 555 01 240' }, { phone: '555 01 241' }, []],
  ['phone too short', { phone: '12345' }, { phone: '12345' }, []],
  ['e-mail with a dot more', { email: 'bo.ek@example.com' }, { email: 'boek@example.com' }, []],
  ['longer last name', { firstName: 'Eva', lastName: 'Lind' }, { firstName: 'Eva', lastName: 'Lindqvist' }, []],
  ['same national number, other trunk form', { phone: '0555 01 299' }, { phone: '555 01 299' }, ['phone']],
]; // prettier-ignore

beforeEach(async () => {
  await host.execute('DELETE FROM leads');
  await host.execute('DELETE FROM deleted_leads');
  await host.execute('DELETE FROM lead_merges');
  await host.execute('DROP TRIGGER IF EXISTS test_fail');
});

describe('finding duplicates', () => {
  it('groups by e-mail, phone and name with company, and leaves near-misses alone', async () => {
    const ids: [string, string][] = [];
    for (const [index, [, a, b]] of CASES.entries()) {
      const first = await insertLocalLead(
        lead({ firstName: `A${index}x`, lastName: 'Case', ...a }),
      );
      const second = await insertLocalLead(
        lead({ firstName: `B${index}y`, lastName: 'Case', ...b }),
      );
      ids.push([first.id, second.id]);
    }
    const progress: number[] = [];
    const groups = await findDuplicateGroups({
      pageSize: 7,
      onProgress: ({ read, total }) => {
        expect(total).toBe(CASES.length * 2);
        progress.push(read);
      },
    });
    expect(progress.at(-1)).toBe(CASES.length * 2);
    expect(progress.length).toBeGreaterThan(3);
    for (const [index, [name, , , reasons]] of CASES.entries()) {
      const members = [...ids[index]].sort();
      const group = groups.find((entry) => entry.ids.join() === members.join());
      expect(group?.reasons ?? [], name).toEqual(reasons);
    }
    expect(groups.every((group) => group.ids.length === 2)).toBe(true);
  });

  it('leaves deleted leads out', async () => {
    const a = await insertLocalLead(lead({ firstName: 'Ann', email: 'x@example.com' }));
    const b = await insertLocalLead(lead({ firstName: 'Bo', email: 'x@example.com' }));
    const c = await insertLocalLead(lead({ firstName: 'Cy', email: 'x@example.com' }));
    expect((await findDuplicateGroups())[0].ids).toHaveLength(3);
    await moveLeadToDeleted(c.id);
    expect((await findDuplicateGroups()).map((group) => group.ids)).toEqual([[a.id, b.id].sort()]);
  });

  it('reads a phone number as its national significant number', () => {
    expect(phoneKey('+353 1 234 5678')).toBe('12345678');
    expect(phoneKey('01 234 5678')).toBe('12345678');
    expect(phoneKey('+7 912 345-67-89')).toBe('9123456789');
    expect(phoneKey('n/a')).toBeNull();
  });
});

describe('merging', () => {
  async function snapshot() {
    return {
      leads: await host.select('SELECT * FROM leads ORDER BY id'),
      history: await host.select('SELECT * FROM lead_history ORDER BY id'),
      followups: await host.select('SELECT * FROM lead_followups ORDER BY id'),
    };
  }

  /** Ann twice, each with history and a follow-up; a business lead names the second Ann. */
  async function fixture() {
    const older = await insertLocalLead(
      lead({
        firstName: 'Ann',
        lastName: 'Lee',
        email: 'ann@example.com',
        phone: '+47 555 01 234',
        leadSource: 'Fair',
      }),
    );
    await addLeadFollowup(older.id, { channel: 'phone', dueAtIso: '2030-01-02T10:00:00.000Z' });
    await new Promise((resolve) => setTimeout(resolve, 5));
    const newer = await insertLocalLead(
      lead({
        firstName: 'Ann',
        lastName: 'Lee',
        email: 'ANN@example.com',
        phone: null,
        status: 'qualified',
        gdprConsentAt: null,
      }),
    );
    await addLeadFollowup(newer.id, {
      channel: 'email',
      dueAtIso: '2030-03-02T10:00:00.000Z',
      note: 'Offer',
    });
    const company = await insertLocalLead(
      lead({
        ...business(' ', ' ', 'Acme', 'c-9'),
        primaryContactId: newer.id,
        email: null,
      }),
    );
    return { older, newer, company };
  }

  it('preselects the newest non-empty value and marks differing rows', async () => {
    const { older, newer } = await fixture();
    const leads = (await listLocalLeads({})).filter((l) => l.id === older.id || l.id === newer.id);
    const choices = defaultChoices(leads, older.id);
    // addLeadFollowup made each lead newer than its insert; the second Ann is the newest.
    expect(choices.email).toBe(newer.id);
    expect(choices.phone).toBe(older.id);
    expect(choices.leadSource).toBe(older.id);
    expect(choices.gdprConsentAt).toBe(older.id);
    expect(differs(leads, 'email')).toBe(true);
    expect(differs(leads, 'name')).toBe(false);
  });

  it('moves children and contact links in one transaction, applies the hold and records it', async () => {
    const { older, newer, company } = await fixture();
    const leads = (await listLocalLeads({})).filter((l) => l.id === older.id || l.id === newer.id);
    const choices: MergeChoices = { ...defaultChoices(leads, older.id), gdprConsentAt: newer.id };
    const { historyId } = await mergeLeads({ keptId: older.id, otherIds: [newer.id], choices });

    const after = await snapshot();
    expect(after.leads.map((row) => row.id).sort()).toEqual([older.id, company.id].sort());
    const kept = after.leads.find((row) => row.id === older.id)!;
    expect(kept).toMatchObject({
      email: 'ANN@example.com',
      phone: '+47 555 01 234',
      lead_source: 'Fair',
      gdpr_consent_at: null,
      status: 'blocked',
    });
    expect(after.leads.find((row) => row.id === company.id)?.primary_contact_id).toBe(older.id);
    expect(after.followups.map((row) => row.lead_id)).toEqual([older.id, older.id]);
    const personal = after.history.filter((row) => row.lead_id !== company.id);
    expect(personal.map((row) => row.lead_id)).toEqual([older.id, older.id, older.id]);
    const entry = after.history.find((row) => row.type === 'merged');
    expect(entry).toMatchObject({ id: historyId, body: 'Ann Lee <ANN@example.com>' });
    expect(await host.select('SELECT id FROM deleted_leads')).toEqual([]);
    expect(await mergeUndoState(historyId)).toBe('undoable');
  });

  it('changes nothing when a step in the middle fails', async () => {
    const { older, newer } = await fixture();
    const before = await snapshot();
    await host.execute(
      "CREATE TRIGGER test_fail BEFORE INSERT ON lead_history WHEN NEW.type = 'merged' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END",
    );
    await expect(
      mergeLeads({ keptId: older.id, otherIds: [newer.id], choices: {} }),
    ).rejects.toThrow('disk trouble');
    expect(await snapshot()).toEqual(before);
    expect(await host.select('SELECT id FROM lead_merges')).toEqual([]);
    await expect(mergeLeads({ keptId: older.id, otherIds: ['gone'], choices: {} })).rejects.toThrow(
      'LEAD_NOT_FOUND',
    );
  });

  it('undoes a merge exactly until the kept lead changes', async () => {
    const { older, newer } = await fixture();
    const before = await snapshot();
    const first = await mergeLeads({ keptId: older.id, otherIds: [newer.id], choices: {} });
    // Opening the kept lead recomputes its next follow-up: that is no change.
    await syncNextFollowupDueAt(older.id, 0);
    expect(await mergeUndoState(first.historyId)).toBe('undoable');
    await undoMerge(first.historyId);
    expect(await snapshot()).toEqual(before);
    expect(await mergeUndoState(first.historyId)).toBe('undone');
    await expect(undoMerge(first.historyId)).rejects.toThrow('MERGE_NOT_UNDOABLE');

    const second = await mergeLeads({ keptId: older.id, otherIds: [newer.id], choices: {} });
    const merged = await snapshot();
    await updateLocalLead(older.id, { leadSource: 'Phone call' });
    expect(await mergeUndoState(second.historyId)).toBe('changed');
    await expect(undoMerge(second.historyId)).rejects.toThrow('MERGE_NOT_UNDOABLE');
    const now = await snapshot();
    expect(now.followups).toEqual(merged.followups);
    expect(now.leads.length).toBe(merged.leads.length);
  });
});
