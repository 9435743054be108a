// Start-up of the page: strictly ordered, so the first screen waits only for local reads.
import './assets/styles/tokens.css';
import './assets/styles/base.css';
import './assets/styles/app.css';
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { applyDisplayPreferences } from '@/core/display/displayPreferences';
import { applyTextDirection, currentLocale, i18n, t } from '@/core/i18n';
import { useLocalDbStore } from '@/core/db';
import { useAuthSessionStore, useConnectionStatusStore } from '@/core/session';
import { useAiSettingsStore } from '@/settings/aiSettings';
import { useAppUpdaterStore } from '@/updates/appUpdater';
import { createAppRouter } from './router';
import { useUiShellStore } from './uiShell';

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export async function bootstrap(): Promise<void> {
  const root = document.documentElement;
  try {
    applyDisplayPreferences(root);
    applyTextDirection(root, currentLocale());

    const pinia = createPinia();
    const app = createApp(App);
    app.use(pinia);

    await useLocalDbStore(pinia).init();

    // Replaced at build time: release bundles hold neither the branch nor the module.
    if (import.meta.env.DEV || import.meta.env.VITE_QUORVEL_DEV_BUILD === 'true') {
      try {
        const { seedDevelopmentData } = await import('./devSeed');
        await seedDevelopmentData();
      } catch (reason) {
        console.warn('Quorvel dev seed skipped:', reason);
      }
    }

    await useAuthSessionStore(pinia).hydrate();
    void useConnectionStatusStore(pinia).startPolling();
    await useUiShellStore(pinia).hydrate();
    await useAiSettingsStore(pinia).hydrate();

    app.use(i18n);
    app.use(createAppRouter());
    app.mount('#app');
    // The update check runs after the first screen and is not awaited.
    void useAppUpdaterStore(pinia).runStartupIfEnabled();
  } catch (reason) {
    console.error('Quorvel bootstrap failed:', reason);
    const mount = document.getElementById('app');
    if (mount) mount.textContent = t('common.bootstrapFatal', { message: messageOf(reason) });
  }
}
