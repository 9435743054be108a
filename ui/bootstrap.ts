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
import { traceMark } from '@/core/trace/traceMark';

const router = createAppRouter();

/**
 * Starts fetching what the first screen needs while the start-up reads run: the code of
 * the view at the window's location and the interface font. Nothing is installed or shown
 * early; the router and the page use them when their turn comes.
 */
function warmUpFirstScreen(): void {
  try {
    const location = window.location;
    const target = router.resolve(location.pathname + location.search + location.hash);
    for (const record of target.matched) {
      for (const component of Object.values(record.components ?? {})) {
        // Route components of this app are all lazy loaders.
        if (typeof component === 'function') {
          void (component as () => Promise<unknown>)().catch(() => undefined);
        }
      }
    }
    void document.fonts?.load('400 1em InterVariable').catch(() => undefined);
  } catch {
    // Only a head start: the router and the page load these themselves.
  }
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export async function bootstrap(): Promise<void> {
  traceMark('bootstrap');
  warmUpFirstScreen();
  const root = document.documentElement;
  try {
    applyDisplayPreferences(root);
    applyTextDirection(root, currentLocale());

    const pinia = createPinia();
    const app = createApp(App);
    app.use(pinia);

    await useLocalDbStore(pinia).init();
    traceMark('local-db');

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
    traceMark('session');
    void useConnectionStatusStore(pinia).startPolling();
    await useUiShellStore(pinia).hydrate();
    traceMark('ui-shell');
    // The AI credentials come from the system's secret store, which can be slow to answer
    // (an unlock, a service being started); only the settings view shows them, and it waits
    // for this reading itself.
    void useAiSettingsStore(pinia)
      .hydrate()
      .then(() => traceMark('ai-settings'));

    app.use(i18n);
    app.use(router);
    app.mount('#app');
    traceMark('mounted');
    void router.isReady().then(() => traceMark('route-ready'));
    requestAnimationFrame(() => traceMark('frame-after-mount'));
    // The update check runs after the first screen and is not awaited.
    void useAppUpdaterStore(pinia).runStartupIfEnabled();
    // After the first screen: the daily backup (the shell copies the database on a worker).
    void import('@/backup/autoBackup').then(({ startAutomaticBackups }) => startAutomaticBackups());
    // Deleted leads past their 30 days go for good.
    void import('@/leads/deletedLeads')
      .then(({ purgeDeletedLeads }) => purgeDeletedLeads())
      .catch((reason) => console.warn('Quorvel purge of deleted leads failed:', reason));
  } catch (reason) {
    console.error('Quorvel bootstrap failed:', reason);
    const mount = document.getElementById('app');
    if (mount) mount.textContent = t('common.bootstrapFatal', { message: messageOf(reason) });
  }
}
