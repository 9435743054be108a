import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { createAppI18n } from '@/core/i18n';
import { useFeatureFlagsStore } from '@/core/flags';
import { useLeadUiDefaultsStore } from '@/leads/leadUiDefaults';
import { useAiSettingsStore } from '../aiSettings';
import SettingsAiSection from './SettingsAiSection.vue';
import SettingsFlagsSection from './SettingsFlagsSection.vue';
import SettingsLeadDefaultsSection from './SettingsLeadDefaultsSection.vue';

let pinia: ReturnType<typeof createPinia>;

beforeEach(() => {
  localStorage.clear();
  pinia = createPinia();
  setActivePinia(pinia);
});

const mountSection = <T>(component: T) =>
  mount(component as never, { global: { plugins: [pinia, createAppI18n()] } });

describe('AI section', () => {
  it('shows the storage error with Dismiss, and masks only the credentials', async () => {
    const ai = useAiSettingsStore();
    ai.storageError = 'Secret Service is locked';
    const wrapper = mountSection(SettingsAiSection);
    const line = wrapper.find('[data-testid="ai-storage-error"]');
    expect(line.text()).toContain('Could not read or save credentials: Secret Service is locked');
    await wrapper.find('[data-testid="ai-dismiss-error"]').trigger('click');
    expect(ai.storageError).toBeNull();
    expect(wrapper.find('[data-testid="ai-storage-error"]').exists()).toBe(false);

    const types = Object.fromEntries(
      wrapper
        .findAll('input')
        .map((input) => [
          input.attributes('data-testid'),
          [
            input.attributes('type'),
            input.attributes('autocomplete'),
            input.attributes('spellcheck'),
          ],
        ]),
    );
    expect(types).toEqual({
      'ai-openai_api_key': ['password', 'off', 'false'],
      'ai-claude_api_key': ['password', 'off', 'false'],
      'ai-grok_api_key': ['password', 'off', 'false'],
      'ai-hf_token': ['password', 'off', 'false'],
      'ai-ollama_host': ['text', 'off', 'false'],
      'ai-ollama_model': ['text', 'off', 'false'],
    });
  });

  it('passes every keystroke with the whole text to the store (browser preview keeps host in storage)', async () => {
    const wrapper = mountSection(SettingsAiSection);
    const host = wrapper.find('[data-testid="ai-ollama_host"]');
    for (const text of ['h', 'ht', 'http://x']) await host.setValue(text);
    await flushPromises();
    expect(JSON.parse(localStorage.getItem('tradewisp_ai_settings')!)).toEqual({
      ollama_host: 'http://x',
      ollama_model: '',
    });
    await wrapper.find('[data-testid="ai-clear-all"]').trigger('click');
    await flushPromises();
    expect((host.element as HTMLInputElement).value).toBe('');
  });
});

describe('features section', () => {
  it('keeps premium locked and removes every override at once', async () => {
    const flags = useFeatureFlagsStore();
    flags.setFlag('premium', true);
    const wrapper = mountSection(SettingsFlagsSection);
    const premium = wrapper.find<HTMLInputElement>('[data-testid="flag-premium"]');
    expect(premium.element.disabled).toBe(true);
    expect(wrapper.find('[data-testid="flag-reset-premium"]').exists()).toBe(false);

    await wrapper.find('[data-testid="flag-ai"]').setValue(true);
    expect(flags.overrides).toEqual({ premium: true, ai: true });
    expect(wrapper.find('[data-testid="flag-reset-ai"]').exists()).toBe(true);

    await wrapper.find('[data-testid="flags-remove-all"]').trigger('click');
    expect(flags.overrides).toEqual({});
    expect(premium.element.checked).toBe(flags.envDefaults.premium);
  });
});

describe('lead defaults section', () => {
  it.each([
    ['100', 100],
    ['2.5', 2.5],
    ['-3', -3],
    ['', ''],
  ])('passes %j to the store as %j', async (text, expected) => {
    const wrapper = mountSection(SettingsLeadDefaultsSection);
    await wrapper
      .find('[data-testid="lead-default-followupBusinessDaysOpenQualified"]')
      .setValue(text);
    expect(useLeadUiDefaultsStore().followupBusinessDaysOpenQualified).toBe(expected);
  });
});
