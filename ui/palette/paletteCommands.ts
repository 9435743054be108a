// The palette's commands and the shortcuts' actions: each works from any view.
import type { Router } from 'vue-router';
import { getTheme, setTheme } from '@/core/display/displayPreferences';
import { t } from '@/core/i18n';

export interface PaletteCommand {
  id: string;
  label: string;
  keywords?: string;
  shortcut?: string;
  run(): Promise<void>;
}

/** Waits for an element of the view just opened and clicks it. */
async function clickWhenPresent(selector: string, timeoutMs = 5000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const element = document.querySelector<HTMLElement>(selector);
    if (element) {
      element.click();
      return;
    }
    if (Date.now() > deadline) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export const VIEW_ROUTES = ['home', 'leads', 'pipeline', 'settings'] as const;

/** Goes to a view by route name; a view not built into this version is skipped. */
export async function goToView(router: Router, name: string): Promise<void> {
  if (router.hasRoute(name)) await router.push({ name });
}

export async function startNewLead(router: Router): Promise<void> {
  await router.push({ name: 'leads' });
  await clickWhenPresent('[data-testid=leads-new-lead]');
}

export function toggleTheme(): void {
  setTheme(document.documentElement, getTheme() === 'dark' ? 'light' : 'dark');
}

export function paletteCommands(router: Router): PaletteCommand[] {
  const go = (id: string, route: string, key: string, shortcut?: string): PaletteCommand => ({
    id,
    label: t(key),
    shortcut,
    run: () => goToView(router, route),
  });
  const commands: PaletteCommand[] = [
    {
      id: 'new-lead',
      label: t('palette.cmdNewLead'),
      shortcut: 'Ctrl+N',
      run: () => startNewLead(router),
    },
    go('go-dashboard', 'home', 'palette.cmdDashboard', 'Ctrl+1'),
    go('go-leads', 'leads', 'palette.cmdLeads', 'Ctrl+2'),
    go('go-pipeline', 'pipeline', 'palette.cmdPipeline', 'Ctrl+3'),
    go('go-settings', 'settings', 'palette.cmdSettings', 'Ctrl+4'),
    {
      id: 'import-csv',
      label: t('palette.cmdImport'),
      run: async () => {
        await router.push({ name: 'leads' });
        await clickWhenPresent('[data-testid=leads-import]');
      },
    },
    {
      id: 'export-csv',
      label: t('palette.cmdExport'),
      run: async () => {
        await router.push({ name: 'leads' });
        await clickWhenPresent('[data-testid=leads-export]');
      },
    },
    {
      id: 'backup-now',
      label: t('palette.cmdBackup'),
      run: async () => {
        await router.push({ name: 'settings', hash: '#settings-backup' });
        await clickWhenPresent('[data-testid=backup-now]');
      },
    },
    {
      id: 'toggle-theme',
      label: t('palette.cmdTheme'),
      run: async () => toggleTheme(),
    },
  ];
  // The pipeline view may not be part of this version.
  return commands.filter((command) => command.id !== 'go-pipeline' || router.hasRoute('pipeline'));
}
