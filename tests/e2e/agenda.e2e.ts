// The "Today" agenda widget in the real app: added from the dashboard, overdue follow-ups first,
// "Done" records the follow-up and proposes the next one.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, type DesktopApp } from './support/desktop';

describe('the "Today" agenda', () => {
  let app: DesktopApp;
  const sql = async (query: string, values: unknown[] = []) => {
    const result = await app.invoke('plugin:sql|execute', {
      db: 'sqlite:tradewisp.db',
      query,
      values,
    });
    expect(result.ok, result.error).toBe(true);
  };
  const noonDaysAgo = (days: number) => {
    const day = new Date();
    day.setDate(day.getDate() - days);
    day.setHours(12, 0, 0, 0);
    return day.toISOString();
  };

  beforeAll(async () => {
    app = await launchDesktop();
    await sql(
      'INSERT INTO leads (id, first_name, last_name, status, visibility, lead_profile, company_display_name, created_at, updated_at) ' +
        "VALUES ('lead-acme', '', '', 'qualified', 'private', 'b2b', 'Acme Robotics AS', $1, $1), " +
        "('lead-ann', 'Ann', 'Lee', 'open', 'private', 'b2b', NULL, $1, $1)",
      ['2025-01-01T00:00:00.000Z'],
    );
    await sql(
      'INSERT INTO lead_followups (id, lead_id, channel, due_at, note, created_at, updated_at) ' +
        "VALUES ('fu-overdue', 'lead-acme', 'teams', $1, NULL, $1, $1), ('fu-today', 'lead-ann', 'email', $2, NULL, $2, $2)",
      [noonDaysAgo(2), noonDaysAgo(0)],
    );
  });

  afterAll(async () => {
    await app?.close();
  });

  it('lists overdue then today’s follow-ups; Done records it and proposes the next one', async () => {
    await app.session.click(await app.session.waitFor('[data-testid=dashboard-add-agenda]', 20000));
    await app.session.until(
      "return document.querySelectorAll('[data-testid=agenda-item]').length === 2",
      [],
      20000,
    );
    const rows = await app.session.execute<string[][]>(
      "return [...document.querySelectorAll('[data-testid=agenda-item]')].map((row) => [row.dataset.bucket, row.querySelector('.agenda__lead').textContent.trim(), row.querySelector('.agenda__channel').textContent.trim()]);",
    );
    expect(rows).toEqual([
      ['overdue', 'Acme Robotics AS', 'Microsoft Teams'],
      ['today', 'Ann Lee', 'Email'],
    ]);
    const theme = (name: string) =>
      app.session.execute(`document.documentElement.setAttribute('data-quorvel-theme', '${name}')`);
    const locale = (code: string) =>
      app.session.execute(
        `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('localeSettings').setAppLocale('${code}')`,
      );
    await app.session.execute(
      "document.querySelector('[data-testid=widget-followup-agenda]').scrollIntoView()",
    );
    await theme('dark');
    await app.screenshot('agenda-dark');
    await theme('light');
    await app.screenshot('agenda-light');
    await locale('de');
    await app.session.until(
      "return document.querySelector('[data-testid=widget-followup-agenda] h2')?.textContent === 'Heute'",
    );
    await app.screenshot('agenda-de-light');
    await theme('dark');
    await app.screenshot('agenda-de-dark');
    await locale('en');

    await app.session.click(
      await app.session.find('[data-testid=agenda-item] [data-testid=agenda-done]'),
    );
    await app.session.until(
      "return document.querySelectorAll('[data-testid=agenda-proposal]').length === 1",
    );
    const proposed = await app.session.execute<string>(
      "return document.querySelector('[data-testid=agenda-proposal-day]').value",
    );
    expect(proposed).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    await app.screenshot('agenda-done-proposal-dark');
    await app.session.click(await app.session.find('[data-testid=agenda-proposal-schedule]'));
    await app.session.until(
      "return document.querySelectorAll('[data-testid=agenda-proposal]').length === 0",
    );
    const history = await app.invoke('plugin:sql|select', {
      db: 'sqlite:tradewisp.db',
      query: "SELECT type FROM lead_history WHERE lead_id = 'lead-acme' AND type = 'followup_done'",
      values: [],
    });
    expect(history.value).toEqual([{ type: 'followup_done' }]);
    const next = await app.invoke('plugin:sql|select', {
      db: 'sqlite:tradewisp.db',
      query:
        "SELECT channel, substr(due_at, 1, 10) AS day FROM lead_followups WHERE lead_id = 'lead-acme' AND id NOT LIKE 'fu-%'",
      values: [],
    });
    expect(next.value).toEqual([{ channel: 'teams', day: expect.any(String) }]);
  });
});
