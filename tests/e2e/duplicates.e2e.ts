// Duplicates and recently deleted leads in the real app: merging two leads by keyboard and
// undoing it from the kept lead's history; deleting a lead and restoring it as it was.
import { afterEach, describe, expect, it } from 'vitest';
import {
  click,
  execute,
  insertLead as insertLeadRow,
  select,
  setTheme,
  text,
  type Row,
} from './support/actions';
import { launchDesktop, type DesktopApp } from './support/desktop';

/** The leads here are consumers who gave consent on the day they were created. */
const insertLead = (app: DesktopApp, values: Row) =>
  insertLeadRow(app, { gdpr_consent_at: '2025-01-01T00:00:00.000Z', ...values });

const ARROW_RIGHT = '\uE014';
const ENTER = '\uE007';

async function addChildren(app: DesktopApp, leadId: string, tag: string): Promise<void> {
  await execute(
    app,
    'INSERT INTO lead_history (id, lead_id, type, body, happened_at, created_at) ' +
      "VALUES ($1, $2, 'lead_created', 'x', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')",
    [`h-${tag}`, leadId],
  );
  await execute(
    app,
    'INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) ' +
      "VALUES ($1, $2, 'phone', '2099-01-01T10:00:00.000Z', 'Call', 't', 't')",
    [`f-${tag}`, leadId],
  );
}

/** Every live row. Opening a lead with follow-ups recomputes its next follow-up and update
 * time, so `steady` leaves those two out. */
async function allRows(app: DesktopApp, steady = false) {
  const leads = await select(app, 'SELECT * FROM leads ORDER BY id');
  if (steady)
    for (const row of leads) {
      delete row.updated_at;
      delete row.next_followup_due_at;
    }
  return {
    leads,
    history: await select(app, 'SELECT * FROM lead_history ORDER BY id'),
    followups: await select(app, 'SELECT * FROM lead_followups ORDER BY id'),
  };
}

describe('duplicates and recently deleted', () => {
  let app: DesktopApp | undefined;

  afterEach(async () => {
    await app?.close();
    app = undefined;
  });

  it('merges two leads chosen by keyboard and undoes the merge from the history', async () => {
    app = await launchDesktop();
    await insertLead(app, {
      id: 'ann-old',
      first_name: 'Ann',
      last_name: 'Lee',
      email: 'ann@example.com',
      phone: '+47 555 01 234',
      updated_at: '2025-01-01T00:00:00.000Z',
    });
    await insertLead(app, {
      id: 'ann-new',
      first_name: 'Ann',
      last_name: 'Lee',
      email: 'ANN@example.com ',
      lead_source: 'Fair',
      updated_at: '2025-02-01T00:00:00.000Z',
    });
    await addChildren(app, 'ann-old', 'old');
    await addChildren(app, 'ann-new', 'new');
    const before = await allRows(app, true);

    await click(app, '[data-nav-id="leads"]');
    await click(app, '[data-testid=leads-duplicates-link]');
    await app.session.waitFor('[data-testid=duplicates-group]');
    expect(await text(app, '[data-testid=duplicates-reasons]')).toBe(
      'Same email · Same name and company',
    );
    await setTheme(app, 'light');
    await app.screenshot('duplicates-groups-light');
    await click(app, '[data-testid=duplicates-open-merge]');
    await app.session.waitFor('[data-testid=merge-panel]');

    // The newest lead is preselected to keep; the arrow key moves the choice to the other one.
    const keep = await app.session.findAll('[data-testid=merge-keep]');
    expect(
      await app.session.execute(
        'return [...document.querySelectorAll("[data-testid=merge-keep]")].map((r) => r.checked)',
      ),
    ).toEqual([true, false]);
    await app.session.type(keep[0], ARROW_RIGHT);
    expect(
      await app.session.execute(
        'return [...document.querySelectorAll("[data-testid=merge-keep]")].map((r) => r.checked)',
      ),
    ).toEqual([false, true]);
    const differing = await app.session.execute<string[]>(
      'return [...document.querySelectorAll(".merge__row--differs")].map((r) => r.dataset.field)',
    );
    expect(differing).toEqual(['email', 'phone', 'leadSource']);
    await setTheme(app, 'dark');
    await app.screenshot('duplicates-merge-dark');
    await app.session.type(await app.session.find('[data-testid=merge-submit]'), ENTER);
    await app.session.waitFor('[data-testid=duplicates-undo]');
    expect(await text(app, '[data-testid=duplicates-message] span')).toBe(
      '2 leads merged into Ann Lee.',
    );

    // Kept: the older lead, with the newest e-mail, its own phone and the other's source.
    const merged = await allRows(app);
    expect(merged.leads.map((row) => row.id)).toEqual(['ann-old']);
    expect(merged.leads[0]).toMatchObject({
      email: 'ANN@example.com ',
      phone: '+47 555 01 234',
      lead_source: 'Fair',
    });
    expect(merged.followups.map((row) => row.lead_id)).toEqual(['ann-old', 'ann-old']);
    expect(merged.history.filter((row) => row.type === 'merged')).toMatchObject([
      { lead_id: 'ann-old', body: 'Ann Lee <ANN@example.com>' },
    ]);
    expect(await select(app, 'SELECT id FROM deleted_leads')).toEqual([]);

    // Undo from the kept lead's history.
    await click(app, '[data-nav-id="leads"]');
    await click(app, '[data-lead-id="ann-old"] td:nth-child(2)');
    await click(app, '[data-testid=merge-undo]');
    await app.session.until(
      "return !document.querySelector('[data-history-type=merged]')",
      [],
      10000,
    );
    expect(await allRows(app, true)).toEqual(before);
  });

  it('deletes a lead with a 30-day note and restores it exactly from recently deleted', async () => {
    app = await launchDesktop();
    await insertLead(app, {
      id: 'bo',
      first_name: 'Bo',
      last_name: 'Ek',
      email: 'bo@example.com',
      expected_value_amount_minor: 150000,
      expected_value_currency: 'EUR',
    });
    await addChildren(app, 'bo', 'bo');

    await click(app, '[data-nav-id="leads"]');
    await click(app, '[data-lead-id="bo"] td:nth-child(2)');
    // Opening the lead recomputes its next follow-up; the rows are taken after that.
    for (let tries = 0; tries < 100; tries += 1) {
      const [row] = await select(
        app,
        "SELECT next_followup_due_at AS n FROM leads WHERE id = 'bo'",
      );
      if (row.n) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const before = await allRows(app);
    await click(app, '[data-testid=lead-delete]');
    expect(await app.session.untilAlert()).toBe(
      'Delete this lead? You can restore it from Recently deleted for 30 days.',
    );
    await app.session.acceptAlert();
    await app.session.waitFor('[data-testid=lead-detail-empty]');
    expect(await select(app, 'SELECT id FROM leads')).toEqual([]);

    await click(app, '[data-testid=leads-deleted-link]');
    await app.session.waitFor('[data-testid=recently-deleted-row]');
    await app.screenshot('recently-deleted');
    await app.session.type(await app.session.find('[data-testid=recently-deleted-restore]'), ENTER);
    await app.session.waitFor('[data-testid=recently-deleted-empty]');
    expect(await text(app, '[data-testid=recently-deleted-message]')).toBe(
      'Bo Ek is back among your leads.',
    );
    expect(await allRows(app)).toEqual(before);
    await click(app, '.lead-tools__back');
    await app.session.waitFor('[data-lead-id="bo"]');
  });
});
