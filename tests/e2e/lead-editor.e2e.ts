// The lead detail column and editor in the real app: create, edit, validation, conversion,
// deletion with its confirmation, follow-ups and history.
import { afterEach, describe, expect, it } from 'vitest';
import { click, execute, fill, insertLead, select, setTheme, text, texts } from './support/actions';
import { launchDesktop, type DesktopApp } from './support/desktop';

const TIMESTAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const leadByName = async (app: DesktopApp, firstName: string) =>
  (await select(app, 'SELECT * FROM leads WHERE first_name = $1', [firstName]))[0];

const historyOf = async (app: DesktopApp, id: unknown) =>
  (
    await select(
      app,
      'SELECT type, body FROM lead_history WHERE lead_id = $1 ORDER BY happened_at, rowid',
      [id],
    )
  ).map((row) => `${row.type}:${row.body}`);

const mode = (app: DesktopApp) =>
  app.session.execute<string>(
    "return document.querySelector('[data-testid=lead-detail]').dataset.mode",
  );

async function openLeads(app: DesktopApp): Promise<void> {
  await click(app, '[data-nav-id="leads"]');
  await app.session.waitFor('[data-testid=lead-detail]');
}

async function selectRow(app: DesktopApp, id: unknown): Promise<void> {
  // A click lands on a cell, as the pointer would.
  await click(app, `[data-lead-id="${String(id)}"] td:nth-child(2)`);
  await app.session.waitFor('[data-testid=lead-browse]');
}

async function save(app: DesktopApp): Promise<void> {
  await click(app, '[data-testid=lead-form-save]');
}

async function afterSave(app: DesktopApp): Promise<void> {
  await app.session.until(
    "return document.querySelector('[data-testid=lead-detail]').dataset.mode === 'browse'",
  );
}

/** Leaves the leads page and opens it again: it reads the leads seeded since on its own. */
async function reopenLeads(app: DesktopApp): Promise<void> {
  await click(app, '[data-nav-id="dashboard"]');
  await app.session.until("return location.pathname === '/'");
  await openLeads(app);
  await app.session.waitFor('[data-lead-id]');
}

describe('lead editor', () => {
  let app: DesktopApp | undefined;

  afterEach(async () => {
    await app?.close();
    app = undefined;
  });

  it('creates consumer and business leads, refuses invalid input, and edits', async () => {
    app = await launchDesktop();
    await openLeads(app);
    expect(await text(app, '[data-testid=lead-detail-empty]')).toBe('Select a row to see details.');

    // A consumer lead, "won" without consent: held as "blocked".
    await click(app, '[data-testid=leads-new-lead]');
    expect(await mode(app)).toBe('create');
    expect(await text(app, '[data-testid=lead-detail-name]')).toBe('New lead');
    // The first field has the focus; the next follow-up starts at the suggested day.
    expect(await app.session.execute('return document.activeElement.id')).toBe('lead-form-first');
    expect(
      await app.session.execute("return document.getElementById('lead-form-next-followup').value"),
    ).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    await app.session.type(await app.session.find('#lead-form-first'), 'Ann');
    await app.session.type(await app.session.find('#lead-form-last'), 'Lee');
    await app.session.type(await app.session.find('#lead-form-email'), 'ann@example.com');
    await fill(app, 'lead-form-status', 'won');
    await fill(app, 'lead-form-expected-value-amount', '1234,5');
    await fill(app, 'lead-form-expected-value-currency', 'eur');
    expect(await app.session.execute("return !!document.getElementById('lead-form-gdpr')")).toBe(
      true,
    );
    expect(
      await app.session.execute("return !!document.getElementById('lead-form-company-name')"),
    ).toBe(false);
    await app.screenshot('lead-editor-create-consumer-dark');
    // Enter in a field submits.
    await app.session.type(await app.session.find('#lead-form-last'), '\uE007');
    await afterSave(app);
    const ann = await leadByName(app, 'Ann');
    expect(ann).toMatchObject({
      status: 'blocked',
      lead_profile: 'b2c',
      gdpr_consent_at: null,
      expected_value_amount_minor: 123450,
      expected_value_currency: 'EUR',
    });
    expect(await historyOf(app, ann.id)).toEqual(['lead_created:Ann Lee']);
    await app.session.until(
      "return document.querySelector('[data-history-type=lead_created]') !== null",
    );
    expect(await texts(app, '[data-testid=lead-history] tbody tr td:nth-child(2)')).toEqual([
      'Ann Lee',
    ]);
    expect(await text(app, '[data-fact=value] dd')).toBe('1234.5 EUR');
    await app.screenshot('lead-editor-browse-dark');
    await setTheme(app, 'light');
    await app.screenshot('lead-editor-browse-light');
    await setTheme(app, 'dark');

    // Editing: the status shows the disabled "Blocked"; ticking consent stores "open".
    await click(app, '[data-testid=lead-edit]');
    expect(await mode(app)).toBe('edit');
    expect(
      await app.session.execute(
        "const s = document.getElementById('lead-form-status'); return [s.value, s.options[0].disabled, s.options[0].textContent.trim()]",
      ),
    ).toEqual(['blocked', true, 'Blocked']);
    await fill(app, 'lead-form-gdpr', true);
    const beforeSave = new Date().toISOString();
    await save(app);
    await afterSave(app);
    const consented = await leadByName(app, 'Ann');
    expect(consented.status).toBe('open');
    expect(consented.gdpr_consent_at).toMatch(TIMESTAMP);
    expect(String(consented.gdpr_consent_at) >= beforeSave).toBe(true);

    // Errors: an invalid e-mail and "lost" without a reason; nothing typed is lost.
    await click(app, '[data-testid=lead-edit]');
    await fill(app, 'lead-form-email', 'not-an-address');
    await fill(app, 'lead-form-first', '');
    await save(app);
    await app.session.waitFor('#lead-form-email-error');
    expect(await text(app, '#lead-form-email-error')).toBe(
      'Enter a valid email address or leave the field empty.',
    );
    expect(await text(app, '#lead-form-first-error')).toBe('This field is required.');
    expect(
      await app.session.execute(
        "const f = document.getElementById('lead-form-email'); return [f.getAttribute('aria-invalid'), f.getAttribute('aria-describedby'), document.activeElement.id]",
      ),
    ).toEqual(['true', 'lead-form-email-error', 'lead-form-first']);
    expect(await text(app, '[data-testid=lead-form-announcer]')).toBe(
      'Check the highlighted fields.',
    );
    await app.screenshot('lead-editor-edit-errors-dark');
    await setTheme(app, 'light');
    await app.screenshot('lead-editor-edit-errors-light');
    await setTheme(app, 'dark');
    await fill(app, 'lead-form-first', 'Ann');
    await fill(app, 'lead-form-email', 'ann@example.com');
    await fill(app, 'lead-form-status', 'lost');
    await save(app);
    await app.session.waitFor('#lead-form-disqualification-error');
    expect(await text(app, '#lead-form-disqualification-error')).toBe('This field is required.');
    expect(await app.session.execute('return document.activeElement.id')).toBe(
      'lead-form-disqualification',
    );
    expect((await leadByName(app, 'Ann')).status).toBe('open');
    await fill(app, 'lead-form-disqualification', 'Too expensive');
    await fill(app, 'lead-form-expected-value-amount', '1.5');
    await fill(app, 'lead-form-expected-value-currency', 'JPY');
    await save(app);
    await afterSave(app);
    expect(await leadByName(app, 'Ann')).toMatchObject({
      status: 'lost',
      disqualification_reason: 'Too expensive',
      expected_value_amount_minor: 2,
      expected_value_currency: 'JPY',
    });
    // Away from "lost", the stored reason is cleared; an amount that is not a number saves none.
    await click(app, '[data-testid=lead-edit]');
    await fill(app, 'lead-form-status', 'archived');
    await fill(app, 'lead-form-expected-value-amount', '12abc');
    await save(app);
    await afterSave(app);
    expect(await leadByName(app, 'Ann')).toMatchObject({
      status: 'archived',
      disqualification_reason: null,
      expected_value_amount_minor: null,
    });

    // Escape cancels an edit without saving.
    await click(app, '[data-testid=lead-edit]');
    await fill(app, 'lead-form-last', 'Changed');
    await app.session.type(await app.session.find('#lead-form-last'), '\uE00C');
    expect(await mode(app)).toBe('browse');
    expect((await leadByName(app, 'Ann')).last_name).toBe('Lee');

    // A business lead with neither company name nor names is refused at the company name.
    await click(app, '[data-testid=leads-new-lead]');
    await fill(app, 'lead-form-profile', 'b2b');
    await save(app);
    await app.session.waitFor('#lead-form-company-name-error');
    expect(await text(app, '#lead-form-company-name-error')).toBe('This field is required.');
    expect(await select(app, "SELECT id FROM leads WHERE lead_profile = 'b2b'")).toEqual([]);

    // With only a company name: blank names, a local company id, and a primary contact.
    await fill(app, 'lead-form-company-name', 'Acme AS');
    await fill(app, 'lead-form-email', 'office@acme.example');
    await fill(app, 'lead-form-primary-contact-id', String(ann.id));
    expect(await app.session.execute("return !!document.getElementById('lead-form-email')")).toBe(
      false,
    );
    await app.screenshot('lead-editor-create-business-dark');
    await setTheme(app, 'light');
    await app.screenshot('lead-editor-create-business-light');
    await setTheme(app, 'dark');
    await save(app);
    await afterSave(app);
    const [acme] = await select(app, "SELECT * FROM leads WHERE lead_profile = 'b2b'");
    expect(acme).toMatchObject({
      first_name: ' ',
      last_name: ' ',
      email: null,
      phone: null,
      company_display_name: 'Acme AS',
      primary_contact_id: ann.id,
      status: 'open',
    });
    expect(String(acme.company_id)).toMatch(UUID_V4);
    expect(await historyOf(app, acme.id)).toEqual(['lead_created:']);
    expect(await text(app, '[data-testid=lead-detail-name]')).toBe('Acme AS');
    expect(await texts(app, '.lead-detail__line')).toContain('Contact person: Ann Lee');

    // German, extra large text and the high-contrast palette: the form still fits.
    await app.session.execute(
      `const root = document.documentElement;
       root.setAttribute('data-quorvel-text-scale', 'x-large');
       root.setAttribute('data-quorvel-palette', 'high-contrast');
       document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localeSettings').setAppLocale('de');`,
    );
    await click(app, '[data-testid=lead-edit]');
    await app.session.until(
      "return document.querySelector('label[for=lead-form-company-name]').textContent.trim() === 'Firmenname'",
    );
    expect(
      await app.session.execute(
        "const c = document.querySelector('[data-testid=lead-detail]'); return c.scrollWidth <= c.clientWidth",
      ),
    ).toBe(true);
    await app.screenshot('lead-editor-edit-business-de-xl-contrast');
  });

  it('converts legacy and business leads and deletes only after a confirmation', async () => {
    app = await launchDesktop();
    await insertLead(app, {
      id: 'legacy-blocked',
      first_name: 'Lea',
      last_name: 'Gacy',
      status: 'blocked',
      lead_profile: 'simple',
    });
    await insertLead(app, {
      id: 'legacy-open',
      first_name: 'Leo',
      last_name: 'Open',
      status: 'open',
      lead_profile: 'simple',
    });
    await insertLead(app, {
      id: 'biz',
      first_name: 'Bo',
      last_name: 'Ek',
      lead_profile: 'b2b',
      company_id: 'company-1',
      company_display_name: 'Ek AB',
    });
    await openLeads(app);

    // A legacy lead: read-only, with the prompt; "Convert to business" opens the editor.
    await selectRow(app, 'legacy-blocked');
    await app.session.waitFor('[data-testid=lead-legacy-prompt]');
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=lead-edit]').disabled",
      ),
    ).toBe(true);
    await click(app, '[data-testid=lead-legacy-defer]');
    expect(
      await app.session.execute(
        "return document.querySelector('[data-testid=lead-legacy-prompt]')",
      ),
    ).toBeNull();
    await selectRow(app, 'legacy-open');
    await selectRow(app, 'legacy-blocked');
    await app.session.waitFor('[data-testid=lead-legacy-prompt]');
    await click(app, '[data-testid=lead-legacy-b2b]');
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail]').dataset.mode === 'edit'",
    );
    expect(
      await select(app, "SELECT lead_profile, status FROM leads WHERE id = 'legacy-blocked'"),
    ).toEqual([{ lead_profile: 'b2b', status: 'open' }]);
    expect(await historyOf(app, 'legacy-blocked')).toEqual([
      'profile_changed:simple->b2b',
      'lead_updated:',
    ]);
    await click(app, '[data-testid=lead-form-cancel]');

    // "Switch to consumer" on a legacy lead without consent holds it as "blocked".
    await selectRow(app, 'legacy-open');
    await click(app, '[data-testid=lead-convert-b2c]');
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail]').dataset.mode === 'edit'",
    );
    expect(
      await select(app, "SELECT lead_profile, status FROM leads WHERE id = 'legacy-open'"),
    ).toEqual([{ lead_profile: 'b2c', status: 'blocked' }]);
    await click(app, '[data-testid=lead-form-cancel]');

    // A business lead with a company: the conversion asks first; "Cancel" changes nothing.
    await selectRow(app, 'biz');
    await click(app, '[data-testid=lead-convert-b2c]');
    expect(await app.session.untilAlert()).toBe('Converting removes: companyId. Continue?');
    await app.session.dismissAlert();
    expect(await mode(app)).toBe('browse');
    expect(
      await select(app, "SELECT lead_profile, company_id FROM leads WHERE id = 'biz'"),
    ).toEqual([{ lead_profile: 'b2b', company_id: 'company-1' }]);
    await click(app, '[data-testid=lead-convert-b2c]');
    await app.session.untilAlert();
    await app.session.acceptAlert();
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail]').dataset.mode === 'edit'",
    );
    expect(
      await select(app, "SELECT lead_profile, company_id FROM leads WHERE id = 'biz'"),
    ).toEqual([{ lead_profile: 'b2c', company_id: null }]);
    await click(app, '[data-testid=lead-form-cancel]');

    // Deleting asks first.
    await selectRow(app, 'biz');
    await click(app, '[data-testid=lead-delete]');
    expect(await app.session.untilAlert()).toBe(
      'Delete this lead? You can restore it from Recently deleted for 30 days.',
    );
    await app.session.dismissAlert();
    expect(await select(app, "SELECT id FROM leads WHERE id = 'biz'")).toHaveLength(1);
    await click(app, '[data-testid=lead-delete]');
    await app.session.untilAlert();
    await app.session.acceptAlert();
    await app.session.waitFor('[data-testid=lead-detail-empty]');
    expect(await text(app, '[data-testid=lead-detail-empty]')).toBe('Select a row to see details.');
    expect(await select(app, "SELECT id FROM leads WHERE id = 'biz'")).toEqual([]);
  });

  it('lists and adds follow-ups under the hide setting, at noon of the chosen day', async () => {
    app = await launchDesktop({ env: { TZ: 'Europe/Oslo' } });
    const day = 86_400_000;
    const at = (days: number) => new Date(Date.now() + days * day).toISOString();
    await insertLead(app, {
      id: 'fu',
      first_name: 'Fia',
      last_name: 'Up',
      phone: '+47 1',
      gdpr_consent_at: '2025-01-01T00:00:00.000Z',
    });
    await insertLead(app, {
      id: 'planned',
      first_name: 'Pia',
      last_name: 'Plan',
      next_followup_due_at: '2099-03-04T11:00:00.000Z',
    });
    await insertLead(app, { id: 'held', first_name: 'Hal', last_name: 'Held', phone: '1' });
    const due = [-10, 3, 1, 2, 4, 5, 6].map((days) => at(days));
    for (const [n, dueAt] of due.entries()) {
      await execute(
        app,
        "INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) VALUES ($1, 'fu', 'phone', $2, NULL, $2, $2)",
        [`f${n}`, dueAt],
      );
    }
    await openLeads(app);
    await selectRow(app, 'fu');
    await app.session.until(
      "return document.querySelectorAll('[data-testid=lead-followups] tbody tr[data-followup-id]').length === 5",
    );
    // The five soonest that are not older than 7 days; the lead's next follow-up follows.
    expect(
      await app.session.execute<string[]>(
        "return [...document.querySelectorAll('[data-testid=lead-followups] tbody tr')].map((r) => r.dataset.followupId)",
      ),
    ).toEqual(['f2', 'f3', 'f1', 'f4', 'f5']);
    expect(
      (await select(app, "SELECT next_followup_due_at FROM leads WHERE id = 'fu'"))[0],
    ).toEqual({
      next_followup_due_at: due[2],
    });
    // Offered channels follow the contact data: a phone, no e-mail.
    expect(
      await app.session.execute(
        "return [...document.getElementById('leads-followup-channel').options].map((o) => o.value)",
      ),
    ).toEqual(['phone', 'sms', 'meeting', 'other']);

    // Adding for 2 June 2025 in Oslo (UTC+2) stores 10:00Z.
    await fill(app, 'leads-followup-channel', 'sms');
    await fill(app, 'leads-followup-due', '2025-06-02');
    await click(app, '[data-testid=leads-followup-add]');
    await app.session.until("return document.getElementById('leads-followup-due')?.value === ''");
    expect(
      await select(
        app,
        "SELECT channel, due_at, note FROM lead_followups WHERE lead_id = 'fu' AND channel = 'sms'",
      ),
    ).toEqual([{ channel: 'sms', due_at: '2025-06-02T10:00:00.000Z', note: null }]);

    // Hide setting 0: the old follow-up is listed and becomes the next one.
    await app.session.execute(
      "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('leadUiDefaults').followupListHideDueOlderThanDays = 0",
    );
    // The first row is now the one added for June 2025 (an id made by the app, not "f…").
    await app.session.until(
      "return !/^f\\d$/.test(document.querySelector('[data-testid=lead-followups] tbody tr')?.dataset.followupId ?? 'f0')",
    );
    expect(
      (await select(app, "SELECT next_followup_due_at FROM leads WHERE id = 'fu'"))[0],
    ).toEqual({
      next_followup_due_at: '2025-06-02T10:00:00.000Z',
    });

    // No follow-ups but a next follow-up: the planned row.
    await selectRow(app, 'planned');
    await app.session.waitFor('[data-followup-id=__pipeline_next_followup__]');
    expect(await text(app, '[data-followup-id=__pipeline_next_followup__] td')).toBe(
      'Lead (planned)',
    );
    await app.screenshot('lead-editor-followups-dark');

    // A consumer lead without consent cannot get a follow-up.
    await selectRow(app, 'held');
    await fill(app, 'leads-followup-due', '2099-01-01');
    await click(app, '[data-testid=leads-followup-add]');
    await app.session.waitFor('[data-testid=lead-detail-error]');
    expect(await text(app, '[data-testid=lead-detail-error]')).toBe(
      'Register GDPR consent before adding a follow-up for consumer or legacy profiles.',
    );
    expect(await select(app, "SELECT id FROM lead_followups WHERE lead_id = 'held'")).toEqual([]);

    // Quick selection changes: only the last selection's detail is shown.
    await reopenLeads(app);
    await app.session.execute(
      `for (const id of ['fu', 'planned', 'fu', 'held', 'planned'])
         document.querySelector('[data-lead-id="' + id + '"]').click();`,
    );
    await app.session.waitFor('[data-followup-id=__pipeline_next_followup__]');
    await app.session.waitFor('[data-testid=lead-history]');
    // Give the earlier loads time to finish: none of them may overwrite the last one.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    expect(await text(app, '[data-testid=lead-detail-name]')).toBe('Pia Plan');
    expect(
      await app.session.execute<number>(
        "return document.querySelectorAll('[data-testid=lead-followups] tbody tr[data-followup-id]').length",
      ),
    ).toBe(1);
  });
});
