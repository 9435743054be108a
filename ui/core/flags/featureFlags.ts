/**
 * Feature flags: build-time defaults with per-device overrides in local storage.
 *
 * The defaults come from the build variables FEATURE_PREMIUM and FEATURE_AI (Vite
 * exposes them through its FEATURE_ env prefix). A flag is on exactly when its
 * variable, trimmed, is "true".
 */
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { useAuthSessionStore } from '@/core/session/authSession';
import { readMigrated } from '@/core/storage';

export const FEATURE_FLAGS = [
  { id: 'premium', envVar: 'FEATURE_PREMIUM' },
  { id: 'ai', envVar: 'FEATURE_AI' },
] as const;

export type FeatureFlagId = (typeof FEATURE_FLAGS)[number]['id'];
export type FeatureFlagEnvVar = (typeof FEATURE_FLAGS)[number]['envVar'];

/** Flag id to boolean; ids outside `FEATURE_FLAGS` only appear through `setFlag`. */
export type FeatureFlagOverrides = Readonly<Partial<Record<string, boolean>>>;
export type FeatureFlagValues = Readonly<Record<FeatureFlagId, boolean> & Record<string, boolean>>;

export const FEATURE_FLAG_OVERRIDES_STORAGE_KEY = 'quorvel_feature_flag_overrides';
export const LEGACY_FEATURE_FLAG_OVERRIDES_STORAGE_KEY = 'tradewisp_feature_flag_overrides';

/** The build variables as Vite fixed them; listed one by one so the build inlines them. */
function buildEnvironment(): Record<FeatureFlagEnvVar, string | undefined> {
  return {
    FEATURE_PREMIUM: import.meta.env.FEATURE_PREMIUM,
    FEATURE_AI: import.meta.env.FEATURE_AI,
  };
}

/** "true" after trimming is on; anything else, missing included, is off. */
export function isBuildFlagOn(text: unknown): boolean {
  return typeof text === 'string' && text.trim() === 'true';
}

export function readBuildDefaults(
  env: Partial<Record<string, unknown>> = buildEnvironment(),
): Record<FeatureFlagId, boolean> {
  const defaults = {} as Record<FeatureFlagId, boolean>;
  for (const flag of FEATURE_FLAGS) defaults[flag.id] = isBuildFlagOn(env[flag.envVar]);
  return defaults;
}

/** Keeps only known ids whose value is a boolean; anything else gives no overrides. */
export function parseFeatureFlagOverrides(text: string | null | undefined): FeatureFlagOverrides {
  if (text === null || text === undefined) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {};
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const record = parsed as Record<string, unknown>;
  const overrides: Record<string, boolean> = {};
  for (const flag of FEATURE_FLAGS) {
    if (Object.hasOwn(record, flag.id) && typeof record[flag.id] === 'boolean') {
      overrides[flag.id] = record[flag.id] as boolean;
    }
  }
  return overrides;
}

export function readStoredFeatureFlagOverrides(): FeatureFlagOverrides {
  return parseFeatureFlagOverrides(
    readMigrated(FEATURE_FLAG_OVERRIDES_STORAGE_KEY, LEGACY_FEATURE_FLAG_OVERRIDES_STORAGE_KEY),
  );
}

/** Writes the whole record; a failure reaches the caller. */
function persistOverrides(overrides: FeatureFlagOverrides): void {
  const store = globalThis.localStorage;
  store.setItem(FEATURE_FLAG_OVERRIDES_STORAGE_KEY, JSON.stringify(overrides));
  store.removeItem(LEGACY_FEATURE_FLAG_OVERRIDES_STORAGE_KEY);
}

export const useFeatureFlagsStore = defineStore('featureFlags', () => {
  const overrides = ref<FeatureFlagOverrides>(readStoredFeatureFlagOverrides());
  const buildDefaults = readBuildDefaults();
  const envDefaults = computed<Readonly<Record<FeatureFlagId, boolean>>>(() => buildDefaults);

  const effective = computed<FeatureFlagValues>(() => {
    const values: Record<string, boolean> = { ...envDefaults.value };
    for (const [id, value] of Object.entries(overrides.value)) {
      if (typeof value === 'boolean') values[id] = value;
    }
    return values as FeatureFlagValues;
  });

  // Each operation replaces the record, then writes it through. The new values are
  // in effect even when the write fails.
  function replaceOverrides(next: FeatureFlagOverrides): void {
    overrides.value = next;
    persistOverrides(next);
  }

  function setFlag(id: string, value: boolean): void {
    replaceOverrides({ ...overrides.value, [id]: value });
  }

  function clearFlag(id: string): void {
    const next: Record<string, boolean> = {};
    for (const [key, value] of Object.entries(overrides.value)) {
      if (key !== id && typeof value === 'boolean') next[key] = value;
    }
    replaceOverrides(next);
  }

  function resetAllOverrides(): void {
    replaceOverrides({});
  }

  function isOverridden(id: string): boolean {
    return Object.hasOwn(overrides.value, id);
  }

  const authSession = useAuthSessionStore();
  /** The one condition for showing the premium (cloud) interface. */
  const showPremiumProductUi = computed(
    () => authSession.isAuthenticated && effective.value.premium === true,
  );

  return {
    overrides,
    envDefaults,
    effective,
    setFlag,
    clearFlag,
    resetAllOverrides,
    isOverridden,
    showPremiumProductUi,
  };
});

/** `showPremiumProductUi` as a derived value a component can hold while it lives. */
export function useShowPremiumProductUi() {
  const flags = useFeatureFlagsStore();
  return computed(() => flags.showPremiumProductUi);
}
