import { flushPromises, mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppI18n } from '@/core/i18n';
import HelpSupportView from './HelpSupportView.vue';
import type { HelpContacts } from './helpContacts';

const contacts = vi.hoisted(() => ({ current: { email: '', website: '' } as HelpContacts }));
vi.mock('./helpContacts', () => ({ helpContacts: () => contacts.current }));

const opened = vi.hoisted(() => [] as string[]);
vi.mock('./openAddress', () => ({
  openAddress: async (address: string) => {
    opened.push(address);
  },
}));

function mountView() {
  return mount(HelpSupportView, { global: { plugins: [createPinia(), createAppI18n()] } });
}

async function toggleLicences(wrapper: ReturnType<typeof mountView>, open: boolean) {
  const details = wrapper.find<HTMLDetailsElement>('#help-licenses');
  details.element.open = open;
  await details.trigger('toggle');
  await flushPromises();
}

beforeEach(() => {
  opened.length = 0;
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('contact column', () => {
  it.each([
    ['neither setting', { email: '', website: '' }, { hint: true, emailTag: null, website: false }],
    [
      'only an e-mail address',
      { email: 'help@example.test', website: '' },
      { hint: false, emailTag: 'BUTTON', website: false },
    ],
    [
      'both settings',
      { email: 'help@example.test', website: 'https://example.test/contact' },
      { hint: false, emailTag: 'SPAN', website: true },
    ],
    [
      'only a website',
      { email: '', website: 'https://example.test/contact' },
      { hint: false, emailTag: null, website: true },
    ],
  ])('with %s', async (_name, settings, expected) => {
    contacts.current = settings;
    const wrapper = mountView();
    const contact = wrapper.find('[data-testid="help-contact"]');
    expect(contact.find('[data-testid="help-no-contact"]').exists()).toBe(expected.hint);
    const email = contact.find('[data-testid="help-email"]');
    expect(email.exists() ? email.element.tagName : null).toBe(expected.emailTag);
    expect(contact.find('[data-testid="help-website"]').exists()).toBe(expected.website);

    if (expected.emailTag === 'BUTTON') {
      await email.trigger('click');
      expect(opened).toEqual(['mailto:help@example.test']);
    }
    if (expected.website) {
      await contact.find('[data-testid="help-website"]').trigger('click');
      expect(opened.at(-1)).toBe('https://example.test/contact');
    }
  });
});

describe('questions', () => {
  it('lists the seven questions of the catalogue, all closed', () => {
    const items = mountView().findAll('[data-testid="help-faq"] details');
    expect(items).toHaveLength(7);
    expect(items[0].find('summary').text()).toBe('Where is my data stored?');
    expect(items.every((item) => !(item.element as HTMLDetailsElement).open)).toBe(true);
  });
});

describe('licences section', () => {
  const notices = {
    generatedAt: '2026-01-01T00:00:00.000Z',
    entries: [
      {
        id: 'npm:b@1',
        ecosystem: 'npm',
        name: 'b',
        version: '1',
        license: 'mit',
        licenseText: 'Line 1\n  Line 2',
        homepage: 'https://b.example',
      },
      {
        id: 'deb:a@2',
        ecosystem: 'deb',
        name: 'a',
        version: '2',
        license: '',
        licenseText: null,
        homepage: null,
      },
    ],
  };

  it('loads once on the first opening and shows the groups', async () => {
    const fetcher = vi.fn(async () => new Response(JSON.stringify(notices)));
    vi.stubGlobal('fetch', fetcher);
    const wrapper = mountView();
    expect(fetcher).not.toHaveBeenCalled();

    await toggleLicences(wrapper, true);
    await toggleLicences(wrapper, false);
    await toggleLicences(wrapper, true);
    expect(fetcher).toHaveBeenCalledTimes(1);

    const groups = wrapper.findAll('[data-testid="license-group"]');
    expect(groups.map((group) => group.find('h3').text())).toEqual(['MIT', 'UNKNOWN']);
    expect(groups[0].find('.qs-field__hint').text()).toBe('1 package');
    const [first] = wrapper.findAll('[data-testid="license-package"]');
    expect(first.find('summary').text()).toBe('b · npm package (interface) · 1');
    expect(first.find('pre').element.textContent).toBe('Line 1\n  Line 2');
    await first.find('button').trigger('click');
    expect(opened).toEqual(['https://b.example']);
    expect(groups[1].find('summary').text()).toBe('a · C++ library (desktop shell) · 2');
    expect(groups[1].text()).toContain('Full license text was not found next to the package');
  });

  it('tries again at the next opening after a failure, and reports an invalid file', async () => {
    const answers = [
      () => Promise.reject(new TypeError('offline')),
      async () => new Response('{"entries":{}}'),
      async () => new Response('{"entries":[{"id":"x"}]}'),
    ];
    const fetcher = vi.fn(() => answers.shift()!());
    vi.stubGlobal('fetch', fetcher);
    const wrapper = mountView();

    await toggleLicences(wrapper, true);
    expect(wrapper.find('[data-testid="licenses-error"]').text()).toBe(
      'Could not load the license list. Rebuild the app or try again later.',
    );
    await toggleLicences(wrapper, false);
    await toggleLicences(wrapper, true);
    expect(wrapper.find('[data-testid="licenses-error"]').text()).toBe(
      'The license file is missing or invalid. Run the desktop build so open-source notices are generated.',
    );
    await toggleLicences(wrapper, false);
    await toggleLicences(wrapper, true);
    expect(wrapper.find('[data-testid="licenses-error"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="licenses-empty"]').text()).toBe(
      'No third-party entries were found.',
    );
    expect(fetcher).toHaveBeenCalledTimes(3);
  });
});
