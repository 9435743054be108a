// The sections of the settings view, their tab order and the address fragments that select them.

export type SettingsSectionId =
  'premium' | 'locale' | 'leadDefaults' | 'display' | 'flags' | 'ai' | 'updates' | 'factoryReset';

export interface SettingsSection {
  id: SettingsSectionId;
  labelKey: string;
  fragment: string;
  /** Shown only inside the desktop shell. */
  desktopOnly: boolean;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  {
    id: 'premium',
    labelKey: 'settings.sectionPremium',
    fragment: 'settings-premium',
    desktopOnly: false,
  },
  {
    id: 'locale',
    labelKey: 'settings.sectionLocale',
    fragment: 'settings-locale',
    desktopOnly: false,
  },
  {
    id: 'leadDefaults',
    labelKey: 'settings.sectionLeadDefaults',
    fragment: 'settings-lead-defaults',
    desktopOnly: false,
  },
  {
    id: 'display',
    labelKey: 'settings.sectionA11y',
    fragment: 'settings-a11y',
    desktopOnly: false,
  },
  {
    id: 'flags',
    labelKey: 'settings.sectionFlags',
    fragment: 'settings-flags',
    desktopOnly: false,
  },
  { id: 'ai', labelKey: 'settings.sectionAiSettings', fragment: 'settings-ai', desktopOnly: false },
  { id: 'updates', labelKey: 'updater.tabLabel', fragment: 'settings-updates', desktopOnly: true },
  {
    id: 'factoryReset',
    labelKey: 'settings.sectionFactoryReset',
    fragment: 'settings-factory-reset',
    desktopOnly: true,
  },
];

/** Fragments of parts of a section; each selects its whole section. */
export const AI_GROUP_FRAGMENTS = {
  remote: 'settings-ai-remote',
  local: 'settings-ai-local',
} as const;

const EXTRA_FRAGMENTS: Readonly<Record<string, SettingsSectionId>> = {
  [AI_GROUP_FRAGMENTS.remote]: 'ai',
  [AI_GROUP_FRAGMENTS.local]: 'ai',
};

/** The sections shown in this environment, in tab order. */
export function shownSections(desktopShell: boolean): SettingsSection[] {
  return SETTINGS_SECTIONS.filter((section) => desktopShell || !section.desktopOnly);
}

/** Removes one leading "#" and trims. */
export function resolveFragment(hash: string): string {
  return (hash.startsWith('#') ? hash.slice(1) : hash).trim();
}

/** The section a fragment selects, or null when it selects none. */
export function sectionForFragment(hash: string): SettingsSectionId | null {
  const fragment = resolveFragment(hash);
  const section = SETTINGS_SECTIONS.find((candidate) => candidate.fragment === fragment);
  return section ? section.id : (EXTRA_FRAGMENTS[fragment] ?? null);
}

/** Like `sectionForFragment`, limited to the sections shown. */
export function shownSectionForFragment(
  hash: string,
  shown: readonly SettingsSection[],
): SettingsSectionId | null {
  const id = sectionForFragment(hash);
  return id !== null && shown.some((section) => section.id === id) ? id : null;
}

export function fragmentOf(id: SettingsSectionId): string {
  return SETTINGS_SECTIONS.find((section) => section.id === id)?.fragment ?? '';
}
