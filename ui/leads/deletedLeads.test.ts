// Recently deleted leads against the real SQL plugin: the round trip, links, purge and failures.
import { beforeEach, describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  countDeletedLeads,
  deleteLeadForGood,
  listDeletedLeads,
  moveLeadToDeleted,
  purgeDeletedLeads,
  restoreDeletedLead,
} from './deletedLeads';
import { markFollowupDone, markFollowupsAnnounced } from '@/reminders/followupRepository';
import { addLeadFollowup } from './leadActivityRepository';
import type { LeadInput } from './leadModel';
import {
  deleteLocalLead,
  fetchRecentLeads,
  insertLocalLead,
  listLocalLeads,
  updateLocalLead,
} from './leadRepository';

const host = useQuorvelHost();

const person = (extra: Partial<LeadInput> = {}): LeadInput => ({
  firstName: 'Ann',
  lastName: 'Lee',
  email: 'ann@example.com',
  phone: '+47 555 01 234',
  status: 'qualified',
  visibility: 'private',
  leadProfile: 'b2c',
  gdprConsentAt: '2025-01-02T10:00:00.000Z',
  expectedValueAmountMinor: 150000,
  expectedValueCurrency: 'EUR',
  leadSource: 'Fair',
  ...extra,
});

/** Every row of a lead and its children, as the database holds them. */
async function rowsOf(id: string, prefix = '') {
  const leads = prefix ? 'deleted_leads' : 'leads';
  return {
    lead: await host.select(
      `SELECT id, first_name, last_name, email, phone, status, visibility, created_at, ` +
        `updated_at, lead_profile, company_id, primary_contact_id, lead_source, ` +
        `disqualification_reason, next_followup_due_at, expected_close_date, ` +
        `expected_value_amount_minor, typeof(expected_value_amount_minor) AS amount_type, ` +
        `expected_value_currency, gdpr_consent_at, company_display_name FROM ${leads} WHERE id = $1`,
      [id],
    ),
    history: await host.select(
      `SELECT * FROM ${prefix}lead_history WHERE lead_id = $1 ORDER BY id`,
      [id],
    ),
    followups: await host.select(
      'SELECT id, lead_id, channel, due_at, note, created_at, updated_at ' +
        `FROM ${prefix}lead_followups WHERE lead_id = $1 ORDER BY id`,
      [id],
    ),
  };
}

/** Whether each follow-up of a live lead was announced and done. */
const marksOf = (id: string) =>
  host.select(
    'SELECT f.id, r.notified_at, r.done_at FROM lead_followups f ' +
      'LEFT JOIN followup_reminders r ON r.followup_id = f.id WHERE f.lead_id = $1 ORDER BY f.id',
    [id],
  );

beforeEach(async () => {
  await host.execute('DELETE FROM leads');
  await host.execute('DELETE FROM deleted_leads');
  await host.execute('DROP TRIGGER IF EXISTS test_fail');
});

describe('recently deleted leads', () => {
  it('moves a lead with its children out of every live table and restores the same rows', async () => {
    const lead = await insertLocalLead(person());
    await updateLocalLead(lead.id, { firstName: 'Anne' });
    await addLeadFollowup(lead.id, { channel: 'phone', dueAtIso: '2030-01-02T10:00:00.000Z' });
    await addLeadFollowup(lead.id, {
      channel: 'email',
      dueAtIso: '2030-02-02T10:00:00.000Z',
      note: 'Send offer',
    });
    const [first, second] = (await rowsOf(lead.id)).followups.map((row) => String(row.id));
    await markFollowupsAnnounced([first, second], '2030-01-02T09:00:00.000Z');
    await markFollowupDone(first, '2030-01-02T11:00:00.000Z');
    const before = await rowsOf(lead.id);
    const marks = await marksOf(lead.id);
    expect(marks.filter((row) => row.done_at !== null)).toHaveLength(1);
    expect(before.history).toHaveLength(2);
    expect(before.followups).toHaveLength(2);

    await deleteLocalLead(lead.id);
    expect(await rowsOf(lead.id)).toEqual({ lead: [], history: [], followups: [] });
    const parked = await rowsOf(lead.id, 'deleted_');
    expect(parked.lead).toEqual(before.lead);
    expect(parked.history).toEqual(before.history);
    expect(parked.followups).toEqual(before.followups);
    expect(await listLocalLeads({})).toEqual([]);
    expect(await fetchRecentLeads(5)).toEqual([]);
    expect(await countDeletedLeads()).toBe(1);
    const [listed] = await listDeletedLeads();
    expect(listed.lead).toMatchObject({ id: lead.id, firstName: 'Anne', email: 'ann@example.com' });
    expect(Date.parse(listed.purgeAt) - Date.parse(listed.deletedAt)).toBe(30 * 86_400_000);
    await expect(deleteLocalLead(lead.id)).rejects.toThrow('LEAD_NOT_FOUND');

    await restoreDeletedLead(lead.id);
    expect(await rowsOf(lead.id)).toEqual(before);
    // A done follow-up stays done and an announced one is not announced again.
    expect(await marksOf(lead.id)).toEqual(marks);
    expect(await rowsOf(lead.id, 'deleted_')).toEqual({ lead: [], history: [], followups: [] });
    await expect(restoreDeletedLead(lead.id)).rejects.toThrow('LEAD_NOT_FOUND');
  });

  it('leaves contact links as they are, so restoring either side joins them again', async () => {
    const contact = await insertLocalLead(person());
    const business = await insertLocalLead(
      person({
        firstName: ' ',
        lastName: ' ',
        email: null,
        phone: null,
        leadProfile: 'b2b',
        companyId: 'c-1',
        companyDisplayName: 'Acme',
        primaryContactId: contact.id,
      }),
    );
    await deleteLocalLead(contact.id);
    const kept = await host.select('SELECT primary_contact_id AS p FROM leads WHERE id = $1', [
      business.id,
    ]);
    expect(kept).toEqual([{ p: contact.id }]);
    // The business lead goes too while its contact is away; it comes back naming the contact.
    await deleteLocalLead(business.id);
    await restoreDeletedLead(business.id);
    await restoreDeletedLead(contact.id);
    const all = await listLocalLeads({});
    expect(all.find((lead) => lead.id === business.id)?.primaryContactId).toBe(contact.id);
    expect(all.map((lead) => lead.id).sort()).toEqual([business.id, contact.id].sort());
  });

  it('refuses to restore over a live lead of the same id, and deletes for good', async () => {
    const lead = await insertLocalLead(person());
    await addLeadFollowup(lead.id, { channel: 'phone', dueAtIso: '2030-01-02T10:00:00.000Z' });
    await moveLeadToDeleted(lead.id);
    // The cloud pull brings the same id back as a new live row.
    await host.execute(
      "INSERT INTO leads (id, first_name, last_name, status, visibility, created_at, updated_at) VALUES ($1, 'Ann', 'Lee', 'open', 'private', 't', 't')",
      [lead.id],
    );
    await expect(restoreDeletedLead(lead.id)).rejects.toThrow('LEAD_ALREADY_LIVE');
    await deleteLeadForGood(lead.id);
    expect(await rowsOf(lead.id, 'deleted_')).toEqual({ lead: [], history: [], followups: [] });
    await expect(deleteLeadForGood(lead.id)).rejects.toThrow('LEAD_NOT_FOUND');
    await expect(restoreDeletedLead('nobody')).rejects.toThrow('LEAD_NOT_FOUND');
  });

  it('changes nothing when the move fails half-way', async () => {
    const lead = await insertLocalLead(person());
    await addLeadFollowup(lead.id, { channel: 'phone', dueAtIso: '2030-01-02T10:00:00.000Z' });
    const before = await rowsOf(lead.id);
    await host.execute(
      "CREATE TRIGGER test_fail BEFORE INSERT ON deleted_lead_followups BEGIN SELECT RAISE(ABORT, 'disk trouble'); END",
    );
    await expect(deleteLocalLead(lead.id)).rejects.toThrow('disk trouble');
    expect(await rowsOf(lead.id)).toEqual(before);
    expect(await countDeletedLeads()).toBe(0);
  });

  it('purges after 30 days by the given clock, children included', async () => {
    const old = await insertLocalLead(person());
    const recent = await insertLocalLead(person({ firstName: 'Bo' }));
    await addLeadFollowup(old.id, { channel: 'phone', dueAtIso: '2030-01-02T10:00:00.000Z' });
    const day = 86_400_000;
    const start = Date.parse('2026-03-01T08:00:00.000Z');
    await moveLeadToDeleted(old.id, new Date(start));
    await moveLeadToDeleted(recent.id, new Date(start + 10 * day));

    expect(await purgeDeletedLeads(new Date(start + 30 * day - 1))).toBe(0);
    expect(await countDeletedLeads()).toBe(2);
    expect(await purgeDeletedLeads(new Date(start + 30 * day + 1))).toBe(1);
    expect((await listDeletedLeads()).map((entry) => entry.lead.id)).toEqual([recent.id]);
    expect(await rowsOf(old.id, 'deleted_')).toEqual({ lead: [], history: [], followups: [] });
  });
});
