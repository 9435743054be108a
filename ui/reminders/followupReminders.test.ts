import { beforeEach, describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { ReminderRunner, REMINDER_SCAN_MS, type DesktopNotification } from './followupReminders';
import { markFollowupDone } from './followupRepository';

// 10:00 on 2 June 2025 in Oslo (UTC+2); a day follow-up is stored at 12:00 local, 10:00Z.
const ZONE = 'Europe/Oslo';
const NOW = Date.parse('2025-06-02T08:00:00.000Z');
const TODAY = '2025-06-02T10:00:00.000Z';

describe('follow-up reminders over quorvel-host', () => {
  const host = useQuorvelHost();
  let clock = NOW;
  let enabled = true;
  let shown: DesktopNotification[] = [];
  const runner = () =>
    new ReminderRunner({
      enabled: () => enabled,
      hideDays: () => 7,
      timeZone: () => ZONE,
      now: () => new Date(clock),
      show: async (notification) => {
        shown.push(notification);
      },
      texts: {
        summary: (count) => ({ title: `${count} due`, body: 'agenda' }),
        due: (followup) => ({ title: `due ${followup.leadName}`, body: followup.channel }),
        openLead: 'Open lead',
        openAgenda: 'Open agenda',
      },
    });

  async function lead(id: string, firstName: string, status = 'open'): Promise<void> {
    await host.execute(
      'INSERT INTO leads (id, first_name, last_name, status, visibility, lead_profile, created_at, updated_at) ' +
        "VALUES ($1, $2, 'Lee', $3, 'private', 'b2c', $4, $4)",
      [id, firstName, status, '2025-01-01T00:00:00.000Z'],
    );
  }
  async function followup(id: string, leadId: string, dueAt: string): Promise<void> {
    await host.execute(
      'INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) ' +
        "VALUES ($1, $2, 'phone', $3, NULL, $3, $3)",
      [id, leadId, dueAt],
    );
  }

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
    clock = NOW;
    enabled = true;
    shown = [];
    await lead('l-ann', 'Ann');
    await lead('l-bo', 'Bo');
    await lead('l-held', 'Held', 'blocked');
  });

  it('sums up what is due today or overdue at start-up, then announces none of it again', async () => {
    await followup('f-today', 'l-ann', TODAY);
    await followup('f-overdue', 'l-bo', '2025-05-30T10:00:00.000Z');
    await followup('f-too-old', 'l-bo', '2025-05-01T10:00:00.000Z'); // older than the 7 hidden days
    await followup('f-tomorrow', 'l-ann', '2025-06-03T10:00:00.000Z');
    await followup('f-done', 'l-ann', TODAY);
    await followup('f-held', 'l-held', TODAY);
    await followup('f-later-today', 'l-bo', '2025-06-02T14:30:00.000Z'); // 16:30, its own notification
    await markFollowupDone('f-done');
    const reminders = runner();
    await reminders.startup();
    expect(shown).toEqual([
      { title: '2 due', body: 'agenda', target: 'agenda', actionLabel: 'Open agenda' },
    ]);
    await reminders.scan();
    expect(shown).toHaveLength(1);
    // Tomorrow's falls due when its day begins in Oslo (22:00Z), once.
    clock = Date.parse('2025-06-02T22:00:00.000Z');
    await reminders.scan();
    await reminders.scan();
    expect(shown.slice(1)).toEqual([
      { title: 'due Bo Lee', body: 'phone', target: 'lead:l-bo', actionLabel: 'Open lead' },
      { title: 'due Ann Lee', body: 'phone', target: 'lead:l-ann', actionLabel: 'Open lead' },
    ]);
  });

  it('announces a follow-up with a time at that time, once, and waits for it', async () => {
    const reminders = runner();
    // Nothing due: no summary.
    await reminders.startup();
    expect(shown).toEqual([]);
    await followup('f-soon', 'l-bo', '2025-06-02T08:00:05.000Z');
    expect(await reminders.scan()).toBe(5000);
    clock += 5000;
    expect(await reminders.scan()).toBe(REMINDER_SCAN_MS);
    expect(await reminders.scan()).toBe(REMINDER_SCAN_MS);
    expect(shown.map((n) => n.target)).toEqual(['lead:l-bo']);
    expect(
      await host.select('SELECT followup_id FROM followup_reminders WHERE notified_at IS NOT NULL'),
    ).toEqual([{ followup_id: 'f-soon' }]);
  });

  it('announces nothing while switched off, and nothing that fell due meanwhile when on again', async () => {
    enabled = false;
    await followup('f-today', 'l-ann', TODAY);
    await followup('f-soon', 'l-bo', '2025-06-02T08:00:05.000Z');
    const reminders = runner();
    await reminders.startup();
    clock += 5000;
    await reminders.scan();
    enabled = true;
    await reminders.scan();
    expect(shown).toEqual([]);
  });

  it('sums up many follow-ups falling due together instead of one notification each', async () => {
    const reminders = runner();
    await reminders.startup();
    for (let n = 0; n < 5; n += 1) await followup(`f-${n}`, 'l-ann', '2025-06-02T08:00:05.000Z');
    clock += 5000;
    await reminders.scan();
    expect(shown).toEqual([
      { title: '5 due', body: 'agenda', target: 'agenda', actionLabel: 'Open agenda' },
    ]);
  });
});
