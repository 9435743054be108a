// State of the application frame that outlives views: the sidebar's collapsed flag.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { readSidebarCollapsed, writeSidebarCollapsed } from '@/data/uiSettings';
import { version } from '../package.json';

/** Shown with a leading "v" in the footer: the version of package.json, fixed at build time. */
export const APP_VERSION = version;

export const productMode = Object.freeze({ mode: 'local_free', requiresLogin: false } as const);

export const useAppFrameStore = defineStore('uiShell', () => {
  const sidebarCollapsed = ref(false);
  const hydrated = ref(false);

  async function hydrate(): Promise<void> {
    sidebarCollapsed.value = await readSidebarCollapsed();
    hydrated.value = true;
  }

  async function toggleSidebar(): Promise<void> {
    sidebarCollapsed.value = !sidebarCollapsed.value;
    await writeSidebarCollapsed(sidebarCollapsed.value);
  }

  return { sidebarCollapsed, hydrated, hydrate, toggleSidebar };
});
