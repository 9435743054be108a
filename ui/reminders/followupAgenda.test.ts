import { afterAll, beforeEach, describe, expect, it } from 'vitest';
import { suggestNextFollowup } from '@/leads/leadUiDefaults';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { AGENDA_LIMIT, createFollowupAgenda } from './followupAgenda';

// Thursday 5 June 2025, 10:00 in Oslo; day follow-ups are stored at 12:00 local (10:00Z).
const savedTz = process.env.TZ;
process.env.TZ = 'Europe/Oslo';
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});
const NOW = new Date('2025-06-05T08:00:00.000Z');

describe('the "Today" agenda over quorvel-host', () => {
  const host = useQuorvelHost();
  const agenda = () =>
    createFollowupAgenda({
      timeZone: () => 'Europe/Oslo',
      now: () => NOW,
      hideDays: () => 7,
      suggest: (status, now) => suggestNextFollowup(status, 3, 6, now),
      doneText: (item) => `${item.channel} done`,
    });

  async function lead(id: string, firstName: string, status = 'open'): Promise<void> {
    await host.execute(
      'INSERT INTO leads (id, first_name, last_name, status, visibility, lead_profile, created_at, updated_at) ' +
        "VALUES ($1, $2, 'Lee', $3, 'private', 'b2c', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')",
      [id, firstName, status],
    );
  }
  async function followup(id: string, leadId: string, dueAt: string, channel = 'phone') {
    await host.execute(
      'INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) ' +
        'VALUES ($1, $2, $3, $4, NULL, $4, $4)',
      [id, leadId, channel, dueAt],
    );
  }

  beforeEach(async () => {
    await host.execute('DELETE FROM leads');
    await lead('l-ann', 'Ann');
    await lead('l-bo', 'Bo', 'won');
    await lead('l-gone', 'Gone', 'archived');
  });

  it('lists overdue follow-ups first, then today’s, and nothing later, archived or too old', async () => {
    await followup('f-today-timed', 'l-ann', '2025-06-05T15:30:00.000Z', 'email');
    await followup('f-today', 'l-bo', '2025-06-05T10:00:00.000Z');
    await followup('f-overdue', 'l-ann', '2025-06-03T10:00:00.000Z');
    await followup('f-too-old', 'l-ann', '2025-05-20T10:00:00.000Z');
    await followup('f-tomorrow', 'l-ann', '2025-06-06T10:00:00.000Z');
    await followup('f-archived', 'l-gone', '2025-06-05T10:00:00.000Z');
    const state = agenda();
    await state.load();
    expect(state.items.value.map((item) => [item.id, item.bucket, item.leadName])).toEqual([
      ['f-overdue', 'overdue', 'Ann Lee'],
      ['f-today', 'today', 'Bo Lee'],
      ['f-today-timed', 'today', 'Ann Lee'],
    ]);
    expect(state.total.value).toBe(3);
  });

  it(`shows the first ${AGENDA_LIMIT} and counts the rest`, async () => {
    for (let n = 0; n < AGENDA_LIMIT + 5; n += 1) {
      await followup(`f-${String(n).padStart(2, '0')}`, 'l-ann', '2025-06-05T10:00:00.000Z');
    }
    const state = agenda();
    await state.load();
    expect(state.items.value).toHaveLength(AGENDA_LIMIT);
    expect(state.total.value).toBe(AGENDA_LIMIT + 5);
  });

  it('"Done" records the follow-up in the history, proposes the next day and schedules it', async () => {
    await followup('f-today', 'l-ann', '2025-06-05T10:00:00.000Z', 'email');
    const state = agenda();
    await state.load();
    await state.done(state.items.value[0]);
    expect(state.items.value).toEqual([]);
    // Open lead, 3 weekdays after Thursday: Tuesday.
    expect(Object.values(state.proposals.value).map((p) => p.day)).toEqual(['2025-06-10']);
    expect(
      await host.select("SELECT type, body FROM lead_history WHERE lead_id = 'l-ann'"),
    ).toEqual([{ type: 'followup_done', body: 'email done' }]);
    await state.load();
    expect(state.items.value).toEqual([]);

    await state.schedule('f-today', '2025-06-10');
    expect(state.proposals.value).toEqual({});
    expect(
      await host.select(
        "SELECT channel, due_at FROM lead_followups WHERE lead_id = 'l-ann' AND id <> 'f-today'",
      ),
    ).toEqual([{ channel: 'email', due_at: '2025-06-10T10:00:00.000Z' }]);
  });
});
