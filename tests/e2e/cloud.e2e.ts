// Cloud sign-in and the leads pull in the real app, against the development cloud server on
// its own port (8787, which the content-security policy admits). The test build has no
// cloud address; under WebDriver the shell passes QUORVEL_API_BASE_URL to the page instead.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDevCloud, type DevCloud } from '../../tools/dev-cloud/devCloudTesting';
import { launchDesktop, type DesktopApp } from './support/desktop';

const ORIGIN = 'quorvel://localhost';
const TENANT = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';
const EMAIL = 'seller@example.com';
const CLOUD_LEADS = 40;

describe('cloud sign-in and leads in the desktop app', () => {
  let cloud: DevCloud;
  let app: DesktopApp;

  beforeAll(async () => {
    cloud = await startDevCloud(
      { tenantId: TENANT, email: EMAIL, leads: CLOUD_LEADS },
      { serverArgs: ['--port', '8787'] },
    );
    app = await launchDesktop({ env: { QUORVEL_API_BASE_URL: cloud.baseUrl } });
    // The premium interface is a feature switch; this device turns it on.
    await app.ready();
    await app.session.execute(
      "localStorage.setItem('quorvel_feature_flag_overrides', JSON.stringify({ premium: true }))",
    );
  }, 60000);

  afterAll(async () => {
    await app?.close();
    await cloud?.stop().catch(() => undefined);
  });

  it('signs in with the one-time code, pulls the tenant’s leads and updates a converted one', async () => {
    expect(cloud.baseUrl).toBe('http://127.0.0.1:8787');
    await app.session.navigate(`${ORIGIN}/settings#settings-premium`);
    await app.ready();
    await app.session.type(await app.session.waitFor('[data-testid="premium-email"]'), EMAIL);
    await app.session.type(await app.session.find('[data-testid="premium-tenant"]'), TENANT);
    await app.session.click(await app.session.find('[data-testid="premium-request"]'));
    await app.session.waitFor('[data-testid="premium-code-dev"]');
    await app.session.click(await app.session.find('[data-testid="premium-verify"]'));
    const signedIn = await app.session.waitFor('[data-testid="premium-signed-in"]');
    expect(await app.session.text(signedIn)).toContain(`Signed in as ${EMAIL}`);
    expect(cloud.log()).toContain('POST /v1/auth/magic-link/request');

    // The sidebar link keeps the page (and its session) as it is.
    await app.session.click(await app.session.find('#app nav a[href="/leads"]'));
    const storedCount = async () => {
      const result = await app.invoke('plugin:sql|select', {
        db: 'sqlite:tradewisp.db',
        query: 'SELECT count(*) AS n FROM leads',
        values: [],
      });
      return result.ok ? Number((result.value as Array<{ n: number }>)[0]?.n) : -1;
    };
    const pulledBy = Date.now() + 30000;
    while ((await storedCount()) !== CLOUD_LEADS && Date.now() < pulledBy)
      await new Promise((resolve) => setTimeout(resolve, 200));
    expect(await storedCount()).toBe(CLOUD_LEADS);
    await app.session.until(
      "return document.querySelector('[data-testid=leads-table]')?.getAttribute('aria-busy') === 'false' && !!document.querySelector('[data-lead-id]')",
      [],
      30000,
    );
    expect(cloud.log()).toMatch(/GET \/v1\/leads/);
    const visibility = await app.session.execute<string[]>(
      "return [...document.querySelectorAll('#leads-filter-visibility option')].map((o) => o.value)",
    );
    expect(visibility).toContain('team');
    await app.screenshot('leads-cloud-signed-in');

    // A business lead of the cloud switched to consumer: converted here, then updated in
    // the cloud (the answer is stored back).
    // The seed is random: the business lead may be anywhere in the list, so it is found
    // with the search field and clicked.
    const found = await app.invoke('plugin:sql|select', {
      db: 'sqlite:tradewisp.db',
      query:
        "SELECT id, email, first_name, last_name FROM leads WHERE lead_profile = 'b2b' " +
        "AND company_id IS NOT NULL AND trim(company_id) != '' ORDER BY id LIMIT 1",
      values: [],
    });
    const lead = (found.value as Array<Record<string, string | null>>)[0];
    const id = lead?.id;
    expect(id).toBeTruthy();
    const term = lead?.email?.trim() || `${lead?.first_name ?? ''} ${lead?.last_name ?? ''}`.trim();
    await app.session.type(await app.session.find('#leads-filter-search'), term);
    const row = await app.session.waitFor(`[data-lead-id="${id}"] td:nth-child(2)`, 15000);
    await app.session.click(row);
    await app.session.click(await app.session.waitFor('[data-testid=lead-convert-b2c]'));
    expect(await app.session.untilAlert()).toMatch(/^Converting removes: companyId[,.]/);
    await app.session.acceptAlert();
    await app.session.until(
      "return document.querySelector('[data-testid=lead-detail]')?.dataset.mode === 'edit'",
      [],
      15000,
    );
    const deadline = Date.now() + 10000;
    while (!cloud.log().includes(`PATCH /v1/leads/${id}`) && Date.now() < deadline)
      await new Promise((resolve) => setTimeout(resolve, 100));
    expect(cloud.log()).toContain(`PATCH /v1/leads/${id}`);
    const stored = await app.invoke('plugin:sql|select', {
      db: 'sqlite:tradewisp.db',
      query: 'SELECT lead_profile, company_id FROM leads WHERE id = $1',
      values: [id],
    });
    expect(stored.value).toEqual([{ lead_profile: 'b2c', company_id: null }]);
    expect(
      await app.session.execute(
        "return !!document.querySelector('[data-testid=lead-cloud-update-error]')",
      ),
    ).toBe(false);
    await app.session.click(await app.session.find('[data-testid=lead-form-cancel]'));

    // Signed in across a restart: the session comes back from the session file.
    await app.session.refresh();
    await app.ready();
    await app.session.navigate(`${ORIGIN}/settings#settings-premium`);
    await app.ready();
    const again = await app.session.waitFor('[data-testid="premium-signed-in"]');
    expect(await app.session.text(again)).toContain(`Tenant: ${TENANT}`);
  });
});
