import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { createMemoryHistory, createRouter } from 'vue-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useFeatureFlagsStore } from '@/core/flags';
import { createAppI18n } from '@/core/i18n';
import { useAuthSessionStore } from '@/core/session';
import type { Lead } from '@/leads/leadModel';
import DashboardWidgetLeadsPreview from './DashboardWidgetLeadsPreview.vue';
import DashboardWidgetStatLeads from './DashboardWidgetStatLeads.vue';

function plugins() {
  const pinia = createPinia();
  setActivePinia(pinia);
  const i18n = createAppI18n();
  i18n.global.locale.value = 'en';
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: { template: '<div />' } },
      { path: '/leads', component: { template: '<div />' } },
    ],
  });
  return [pinia, i18n, router];
}

function lead(extra: Partial<Lead>): Lead {
  return {
    id: crypto.randomUUID(),
    firstName: 'Ann',
    lastName: 'Lee',
    email: 'ann@example.com',
    phone: null,
    status: 'open',
    visibility: 'private',
    leadProfile: 'b2c',
    createdAt: '2026-03-01T10:00:00.000Z',
    updatedAt: '2026-03-02T10:00:00.000Z',
    ...extra,
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('total widget', () => {
  it('follows sign-in and the premium flag at once', async () => {
    const wrapper = mount(DashboardWidgetStatLeads, {
      props: { total: 12345 },
      global: { plugins: plugins() },
    });
    const title = () => wrapper.get('h2').text();
    expect(title()).toBe('My leads');
    expect(wrapper.get('[data-testid=leads-total-value]').text()).toBe(
      new Intl.NumberFormat(navigator.language).format(12345),
    );

    const flags = useFeatureFlagsStore();
    const session = useAuthSessionStore();
    flags.setFlag('premium', true);
    await nextTick();
    expect(title()).toBe('My leads'); // not signed in yet

    await session.setSession({
      token: 't',
      tenantId: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
      userId: 'u',
      email: 'ann@example.com',
    });
    await nextTick();
    expect(title()).toBe('Shared and my leads');

    flags.setFlag('premium', false);
    await nextTick();
    expect(title()).toBe('My leads');
    wrapper.unmount();
  });
});

describe('recent leads widget', () => {
  it('says so when there are no leads', () => {
    const wrapper = mount(DashboardWidgetLeadsPreview, {
      props: { leads: [] },
      global: { plugins: plugins() },
    });
    expect(wrapper.find('table').exists()).toBe(false);
    expect(wrapper.text()).toContain('No leads in the local database yet.');
    expect(wrapper.get('a').text()).toBe('See all leads →');
    expect(wrapper.get('a').attributes('href')).toBe('/leads');
  });

  it.each([
    {
      name: 'first and last name',
      first: 'Ann',
      last: 'Lee',
      email: 'a@x.io',
      shown: ['Ann Lee', 'a@x.io'],
    },
    { name: 'last name only', first: '', last: 'Lee', email: null, shown: ['Lee', '—'] },
    { name: 'no names, empty e-mail', first: '', last: '', email: '', shown: ['—', '—'] },
    { name: 'names of spaces', first: ' ', last: ' ', email: 'b@x.io', shown: ['—', 'b@x.io'] },
  ])('shows $name', ({ first, last, email, shown }) => {
    const wrapper = mount(DashboardWidgetLeadsPreview, {
      props: { leads: [lead({ firstName: first, lastName: last, email, status: 'blocked' })] },
      global: { plugins: plugins() },
    });
    const cells = wrapper.findAll('tbody td').map((cell) => cell.text());
    expect(cells.slice(0, 3)).toEqual([...shown, 'Blocked']);
    expect(wrapper.findAll('tbody td').map((cell) => cell.attributes('data-label'))).toEqual([
      'Name',
      'Email',
      'Status',
      'Updated',
    ]);
  });

  it('shows a status the catalogue does not know as its raw code', () => {
    const wrapper = mount(DashboardWidgetLeadsPreview, {
      // Rows are read as they are stored; the cloud may send a status this build does not know.
      props: { leads: [lead({ status: 'pending' as Lead['status'] })] },
      global: { plugins: plugins() },
    });
    expect(wrapper.find('tbody td.col--status').text()).toBe('pending');
  });
});
