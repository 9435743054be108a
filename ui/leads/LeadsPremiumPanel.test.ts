// The workspace panel over the real host (and the development cloud server for the cloud
// cases): columns, filter options, the hide-setting mirror, hidden contacts, the cloud pull
// and the company names.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { nextTick } from 'vue';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrlOverride } from '@/core/config';
import { useFeatureFlagsStore } from '@/core/flags';
import { i18n } from '@/core/i18n';
import { useAuthSessionStore } from '@/core/session';
import { requestMagicLinkCode, verifyMagicLinkCode } from '@/core/session/cloudApi';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { startDevCloud, type DevCloud } from '../../tools/dev-cloud/devCloudTesting';
import LeadsPremiumPanel from './LeadsPremiumPanel.vue';
import type { LeadInput } from './leadModel';
import { insertLocalLead } from './leadRepository';
import { useLeadUiDefaultsStore } from './leadUiDefaults';
import { useLocalLeadsStore } from './localLeads';

// Generous: the machines that run the suite may be busy.
const WAIT = { timeout: 15000, interval: 10 };
const TENANT = '8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const EMAIL = 'panel@example.com';
const CONSENT = '2025-01-02T10:00:00.000Z';

const person = (firstName: string, extra: Partial<LeadInput> = {}): LeadInput => ({
  firstName,
  lastName: 'Lee',
  email: null,
  phone: null,
  status: 'open',
  visibility: 'private',
  leadProfile: 'b2c',
  gdprConsentAt: CONSENT,
  ...extra,
});

type Panel = VueWrapper<InstanceType<typeof LeadsPremiumPanel>>;

const host = useQuorvelHost();
let pinia: Pinia;
let wrapper: Panel | null = null;

async function mountPanel(): Promise<Panel> {
  wrapper = mount(LeadsPremiumPanel, {
    global: { plugins: [pinia, i18n] },
    attachTo: document.body,
  });
  await vi.waitUntil(() => wrapper!.find('[data-testid=leads-table]').exists(), WAIT);
  await settled();
  return wrapper;
}

async function settled(): Promise<void> {
  const store = useLocalLeadsStore();
  await vi.waitUntil(() => !store.loading, WAIT);
  await flushPromises();
}

const rowNames = (panel: Panel) =>
  panel.findAll('.leads-table__name-main').map((cell) => cell.text());
const headers = (panel: Panel) => panel.findAll('thead th').map((cell) => cell.text());

beforeEach(async () => {
  localStorage.clear();
  pinia = createPinia();
  setActivePinia(pinia);
  await host.execute('DELETE FROM leads');
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  setApiBaseUrlOverride(null);
});

describe('without the premium interface', () => {
  it('has six columns, an empty row over six, and no "Team" option', async () => {
    const panel = await mountPanel();
    expect(headers(panel)).toEqual(['', 'Name', 'Email', 'Phone', 'Status', 'Next follow-up']);
    expect(panel.find('[data-testid=leads-empty]').attributes('colspan')).toBe('6');
    expect(panel.find('[data-testid=leads-empty]').text()).toBe(
      'No leads match the current filters.',
    );
    const options = panel.findAll('#leads-filter-visibility option').map((o) => o.text());
    expect(options).toEqual(['All', 'Private']);
    expect(panel.find('#leads-filter-status').attributes('name')).toBe('leads_filter_status');
    expect(panel.find('#leads-filter-search').attributes()).toMatchObject({
      name: 'leads_filter_search',
      type: 'search',
      autocomplete: 'off',
    });
    expect(panel.findAll('#leads-filter-status option').map((o) => o.text())).toEqual([
      'All',
      'Open',
      'Qualified',
      'Won',
      'Lost',
      'Archived',
      'Blocked',
    ]);
  });

  it('mirrors the hide setting into the filter and re-reads the list', async () => {
    const defaults = useLeadUiDefaultsStore();
    defaults.followupListHideDueOlderThanDays = 5;
    await mountPanel();
    const store = useLocalLeadsStore();
    expect(store.filter.followupListHideDueOlderThanDays).toBe(5);
    await insertLocalLead(person('Ann'));
    defaults.followupListHideDueOlderThanDays = 9;
    await vi.waitUntil(() => store.rowCount === 1, WAIT);
    expect(store.filter.followupListHideDueOlderThanDays).toBe(9);
  });

  it('reads the list once when it opens, the first time and again later', async () => {
    await insertLocalLead(person('Ann'));
    const store = useLocalLeadsStore();
    let refreshes = 0;
    store.$onAction(({ name }) => {
      if (name === 'refresh') refreshes += 1;
    });
    // First opening: the hide setting enters the filter, and that change reads the list.
    const first = await mountPanel();
    expect(rowNames(first)).toEqual(['Ann Lee']);
    expect(refreshes).toBe(1);
    first.unmount();
    wrapper = null;
    // Later opening: the filter already holds the setting, so the start-up sync reads.
    await insertLocalLead(person('Ola'));
    const second = await mountPanel();
    await vi.waitUntil(() => rowNames(second).length === 2, WAIT);
    expect(refreshes).toBe(2);
  });

  it('lists a business lead’s contact again once the business lead is gone', async () => {
    const ann = await insertLocalLead(person('Ann', { email: 'ann@example.com' }));
    const ola = await insertLocalLead(person('Ola'));
    const acme = await insertLocalLead(
      person('Kari', {
        leadProfile: 'b2b',
        companyId: 'c-1',
        companyDisplayName: 'Acme AS',
        primaryContactId: ann.id,
      }),
    );
    const panel = await mountPanel();
    expect(rowNames(panel).sort()).toEqual(['Acme AS', 'Ola Lee']);
    const acmeRow = panel.find(`[data-lead-id="${acme.id}"]`);
    expect(acmeRow.find('[data-testid=leads-contact-person]').text()).toBe('Ann Lee');
    expect(acmeRow.text()).toContain('ann@example.com');

    // Still hidden while the business lead is filtered out.
    const store = useLocalLeadsStore();
    store.filter.quickFilter = 'b2c';
    await vi.waitUntil(
      () => !store.loading && store.loadedRows.every((lead) => lead.leadProfile !== 'b2b'),
      WAIT,
    );
    await settled();
    expect(rowNames(panel)).toEqual(['Ola Lee']);

    store.selectLead(ola.id);
    expect(await store.removeLead(acme.id)).toBe(true);
    // The detail column's load of the selected lead refreshes the list too; the last
    // refresh started decides what the table shows.
    await vi.waitFor(() => expect(rowNames(panel).sort()).toEqual(['Ann Lee', 'Ola Lee']), WAIT);
    expect(store.selectedId).toBe(ola.id);
  });

  it('selects with the keyboard: arrow keys move, Enter selects', async () => {
    await insertLocalLead(person('Ann', { nextFollowupDueAt: '2030-01-01T12:00:00.000Z' }));
    await insertLocalLead(person('Ola', { nextFollowupDueAt: '2030-01-02T12:00:00.000Z' }));
    const panel = await mountPanel();
    const table = panel.find('[data-testid=leads-table]');
    await table.trigger('focus');
    await table.trigger('keydown', { key: 'ArrowDown' });
    await table.trigger('keydown', { key: 'Enter' });
    const store = useLocalLeadsStore();
    expect(store.selectedLead?.firstName).toBe('Ola');
    expect(panel.find('[data-testid=lead-detail-name]').text()).toBe('Ola Lee');
    await table.trigger('keydown', { key: 'Home' });
    await table.trigger('keydown', { key: ' ' });
    expect(store.selectedLead?.firstName).toBe('Ann');
    const active = table.attributes('aria-activedescendant');
    expect(active && panel.find(`#${active}`).attributes('aria-selected')).toBe('true');
  });

  it('keeps the chosen follow-up channel through detail loads and lead changes while offered', async () => {
    const ann = await insertLocalLead(person('Ann', { email: 'ann@example.com' }));
    const ola = await insertLocalLead(person('Ola', { email: 'ola@example.com' }));
    const kari = await insertLocalLead(person('Kari'));
    const panel = await mountPanel();
    const store = useLocalLeadsStore();
    const choice = () =>
      (panel.find('#leads-followup-channel').element as HTMLSelectElement | undefined)?.value;
    const browsing = async (firstName: string) => {
      await vi.waitUntil(
        () =>
          panel.find('[data-testid=lead-detail-name]').text().startsWith(firstName) &&
          panel.find('#leads-followup-channel').exists(),
        WAIT,
      );
      await flushPromises();
    };

    store.selectLead(ann.id);
    await browsing('Ann');
    expect(choice()).toBe('other');
    await panel.find('#leads-followup-channel').setValue('email');
    await panel.find('#leads-followup-due').setValue('2030-01-02');
    await panel.find('form.followup-add').trigger('submit');
    await vi.waitUntil(() => panel.findAll('[data-followup-id]').length > 0, WAIT);
    await browsing('Ann');
    expect(choice()).toBe('email');

    store.selectLead(ola.id);
    await browsing('Ola');
    expect(choice()).toBe('email');
    // Kari has no e-mail address: the first channel she offers is chosen.
    store.selectLead(kari.id);
    await browsing('Kari');
    const offered = panel
      .findAll('#leads-followup-channel option')
      .map((option) => option.attributes('value'));
    expect(offered).not.toContain('email');
    expect(choice()).toBe(offered[0]);
  });

  it('moves the keyboard focus into the form on "Edit" and back to the lead when it closes', async () => {
    const ann = await insertLocalLead(person('Ann'));
    const panel = await mountPanel();
    useLocalLeadsStore().selectLead(ann.id);
    await vi.waitUntil(() => panel.find('[data-testid=lead-edit]').exists(), WAIT);
    (panel.find('[data-testid=lead-edit]').element as HTMLElement).focus();
    await panel.find('[data-testid=lead-edit]').trigger('click');
    await vi.waitUntil(() => document.activeElement?.id === 'lead-form-first', WAIT);

    await panel.find('#lead-form-first').trigger('keydown', { key: 'Escape' });
    await vi.waitUntil(
      () => document.activeElement === panel.find('[data-testid=lead-detail-name]').element,
      WAIT,
    );
  });

  it('replaces the body by the error of a failed refresh, and keeps the workspace through later refreshes', async () => {
    await insertLocalLead(person('Ann'));
    const panel = await mountPanel();
    const store = useLocalLeadsStore();
    await host.invoke('plugin:sql|close', { db: 'sqlite:tradewisp.db' });
    await store.refresh();
    await flushPromises();
    expect(panel.find('[role=alert]').text()).toBe(store.loadError);
    expect(panel.find('#leads-filter-status').exists()).toBe(false);

    await host.invoke('plugin:sql|load', { db: 'sqlite:tradewisp.db' });
    const again = store.refresh();
    await nextTick();
    // While it runs, the filter bar and table stay (no "…"), so focus and typing survive.
    expect(store.loading).toBe(true);
    expect(panel.find('#leads-filter-search').exists()).toBe(true);
    expect(panel.find('[data-testid=leads-table]').attributes('aria-busy')).toBe('true');
    expect(panel.text()).not.toContain('…');
    await again;
    await flushPromises();
    expect(rowNames(panel)).toEqual(['Ann Lee']);
  });
});

describe('with the premium interface and the development cloud', { timeout: 60000 }, () => {
  let cloud: DevCloud;
  let token = '';
  let userId = '';

  beforeAll(async () => {
    cloud = await startDevCloud({ tenantId: TENANT, email: EMAIL, leads: 40 });
    const requested = await requestMagicLinkCode(cloud.baseUrl, EMAIL, TENANT);
    if (!requested.ok) throw new Error(requested.error);
    const verified = await verifyMagicLinkCode(cloud.baseUrl, requested.code);
    if (!verified.ok) throw new Error(verified.error);
    token = verified.token;
    userId = verified.userId;
  });
  afterAll(async () => {
    await cloud?.stop();
  });

  const signIn = () =>
    useAuthSessionStore().$patch({ token, tenantId: TENANT, userId, email: EMAIL });
  const leadPulls = () => (cloud.log().match(/GET \/v1\/leads/g) ?? []).length;

  it('pulls the cloud leads when the user signs in, and names their companies', async () => {
    setApiBaseUrlOverride(cloud.baseUrl);
    useFeatureFlagsStore().setFlag('premium', true);
    const panel = await mountPanel();
    expect(panel.find('[data-testid=leads-empty]').exists()).toBe(true);
    expect(headers(panel)).not.toContain('Visibility');
    const pullsBefore = leadPulls();

    signIn();
    const store = useLocalLeadsStore();
    await vi.waitUntil(
      async () =>
        (await host.select<{ n: number }>('SELECT count(*) AS n FROM leads'))[0].n === 40 &&
        !store.loading &&
        store.rowCount > 0,
      { timeout: 30000 },
    );
    await settled();
    expect(leadPulls()).toBeGreaterThan(pullsBefore);
    expect(headers(panel)).toContain('Visibility');
    expect(panel.find('[data-testid=leads-empty]').exists()).toBe(false);
    expect(panel.findAll('#leads-filter-visibility option').map((o) => o.text())).toEqual([
      'All',
      'Private',
      'Team',
    ]);

    // Business leads from the cloud carry only a company id; the panel learns the names.
    const business = store.loadedRows.filter(
      (lead) => lead.leadProfile === 'b2b' && lead.companyId,
    );
    expect(business.length).toBeGreaterThan(0);
    const component = panel.vm as unknown as { companyNameCache: Map<string, string> };
    await vi.waitUntil(
      () => business.every((lead) => component.companyNameCache.has(lead.companyId!)),
      { timeout: 30000 },
    );
    await flushPromises();
    const first = panel.find(`[data-lead-id="${business[0].id}"] .leads-table__name-main`);
    if (first.exists()) {
      expect(first.text()).toBe(component.companyNameCache.get(business[0].companyId!));
    }
  });

  it('runs one pull at a time, and none without the premium flag', async () => {
    setApiBaseUrlOverride(cloud.baseUrl);
    signIn();
    const panel = await mountPanel();
    const api = panel.vm as unknown as { syncAndRefreshLeads(): Promise<void> };
    let before = leadPulls();
    await api.syncAndRefreshLeads();
    expect(leadPulls()).toBe(before);

    useFeatureFlagsStore().setFlag('premium', true);
    await flushPromises();
    await settled();
    before = leadPulls();
    await Promise.all([api.syncAndRefreshLeads(), api.syncAndRefreshLeads()]);
    expect(leadPulls() - before).toBe(1); // 40 leads fit one page
  });

  it('falls back from "Team" to "All" when the premium interface goes away', async () => {
    setApiBaseUrlOverride(cloud.baseUrl);
    useFeatureFlagsStore().setFlag('premium', true);
    signIn();
    const panel = await mountPanel();
    const store = useLocalLeadsStore();
    store.filter.visibility = 'team';
    await settled();
    await useAuthSessionStore().$patch({ token: null, tenantId: null, userId: null });
    await flushPromises();
    expect(store.filter.visibility).toBe('all');
    expect(headers(panel)).not.toContain('Visibility');
  });
});
