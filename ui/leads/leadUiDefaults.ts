// Lead-handling defaults (follow-up proposals, qualified value, list hide window), kept in
// local storage on this device, and the weekday/month arithmetic of follow-up proposals.
import { defineStore } from 'pinia';
import { ref, watch } from 'vue';
import type { LeadStatus } from './leadModel';

export const LEAD_UI_DEFAULTS_STORAGE_KEY = 'quorvel_lead_ui_defaults_v1';

export interface LeadUiDefaults {
  followupBusinessDaysOpenQualified: number;
  followupMonthsWonLost: number;
  qualifiedExpectedValueMajor: number;
  followupListHideDueOlderThanDays: number;
  /** Days without a change after which the pipeline board marks a card stale; 0 turns it off. */
  pipelineStaleAfterDays: number;
}

export const LEAD_UI_DEFAULTS: Readonly<LeadUiDefaults> = Object.freeze({
  followupBusinessDaysOpenQualified: 3,
  followupMonthsWonLost: 6,
  qualifiedExpectedValueMajor: 0,
  followupListHideDueOlderThanDays: 7,
  pipelineStaleAfterDays: 14,
});

function boundedInteger(min: number, max: number) {
  return (value: number): number => {
    const rounded = Math.round(value);
    if (!Number.isFinite(rounded)) return min;
    return Math.min(max, Math.max(min, rounded));
  };
}

const BOUNDS: { [K in keyof LeadUiDefaults]: (value: number) => number } = {
  followupBusinessDaysOpenQualified: boundedInteger(1, 60),
  followupMonthsWonLost: boundedInteger(1, 60),
  qualifiedExpectedValueMajor: (value) =>
    !Number.isFinite(value) || value < 0 ? 0 : Math.min(1e15, value),
  followupListHideDueOlderThanDays: boundedInteger(0, 365),
  pipelineStaleAfterDays: boundedInteger(0, 365),
};

const SETTING_NAMES = Object.keys(LEAD_UI_DEFAULTS) as Array<keyof LeadUiDefaults>;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** Reads the stored settings with their bounds; anything unreadable gives the defaults. */
export function loadLeadUiDefaults(): LeadUiDefaults {
  const settings: LeadUiDefaults = { ...LEAD_UI_DEFAULTS };
  const store = storage();
  if (!store) return settings;
  let text: string | null;
  try {
    text = store.getItem(LEAD_UI_DEFAULTS_STORAGE_KEY);
  } catch {
    return settings;
  }
  if (!text) return settings;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return settings;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return settings;
  const record = parsed as Record<string, unknown>;
  for (const name of SETTING_NAMES) {
    const value = record[name];
    if (typeof value === 'number') settings[name] = BOUNDS[name](value);
  }
  return settings;
}

export function saveLeadUiDefaults(settings: LeadUiDefaults): void {
  const store = storage();
  if (!store) return;
  const ordered: LeadUiDefaults = {
    followupBusinessDaysOpenQualified: settings.followupBusinessDaysOpenQualified,
    followupMonthsWonLost: settings.followupMonthsWonLost,
    qualifiedExpectedValueMajor: settings.qualifiedExpectedValueMajor,
    followupListHideDueOlderThanDays: settings.followupListHideDueOlderThanDays,
    pipelineStaleAfterDays: settings.pipelineStaleAfterDays,
  };
  try {
    store.setItem(LEAD_UI_DEFAULTS_STORAGE_KEY, JSON.stringify(ordered));
  } catch {
    // Storage full or refused: the values still hold for this page.
  }
}

const MAX_DATE_MS = 8.64e15;

/**
 * Moves forward by n weekdays (Monday to Friday) in local time, keeping the local time of day.
 * 0 (or a value that is not a finite number) gives the start itself.
 */
export function addBusinessDays(start: Date, n: number): Date {
  const result = new Date(start.getTime());
  let remaining = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  // Any seven consecutive days hold exactly five weekdays, so whole weeks can be skipped while
  // more than five weekdays remain; the day-by-day walk then finds the exact day.
  if (remaining > 5) {
    const weeks = Math.floor((remaining - 1) / 5);
    if (weeks * 7 * 86_400_000 > MAX_DATE_MS) return new Date(NaN);
    result.setDate(result.getDate() + weeks * 7);
    remaining -= weeks * 5;
  }
  while (remaining > 0) {
    result.setDate(result.getDate() + 1);
    const day = result.getDay();
    if (day !== 0 && day !== 6) remaining -= 1;
  }
  return result;
}

/**
 * Adds whole months in local time, keeping the day of the month and the time of day; a day
 * that the target month lacks runs on into the next month (31 January + 1 → 3 March).
 */
export function addMonths(start: Date, n: number): Date {
  const result = new Date(start.getTime());
  const months = Number.isFinite(n) ? Math.floor(n) : 0;
  result.setMonth(result.getMonth() + months);
  return result;
}

function isoOrNull(date: Date): string | null {
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

/** The proposed next follow-up when a lead's status changes, or null for other statuses. */
export function suggestNextFollowup(
  status: LeadStatus | string,
  followupBusinessDaysOpenQualified: number,
  followupMonthsWonLost: number,
  now: Date = new Date(),
): string | null {
  if (status === 'open' || status === 'qualified') {
    return isoOrNull(addBusinessDays(now, Number(followupBusinessDaysOpenQualified)));
  }
  if (status === 'won' || status === 'lost') {
    return isoOrNull(addMonths(now, Number(followupMonthsWonLost)));
  }
  return null;
}

export const useLeadUiDefaultsStore = defineStore('leadUiDefaults', () => {
  const loaded = loadLeadUiDefaults();
  const followupBusinessDaysOpenQualified = ref(loaded.followupBusinessDaysOpenQualified);
  const followupMonthsWonLost = ref(loaded.followupMonthsWonLost);
  const qualifiedExpectedValueMajor = ref(loaded.qualifiedExpectedValueMajor);
  const followupListHideDueOlderThanDays = ref(loaded.followupListHideDueOlderThanDays);
  const pipelineStaleAfterDays = ref(loaded.pipelineStaleAfterDays);

  watch(
    [
      followupBusinessDaysOpenQualified,
      followupMonthsWonLost,
      qualifiedExpectedValueMajor,
      followupListHideDueOlderThanDays,
      pipelineStaleAfterDays,
    ],
    ([businessDays, months, qualifiedValue, hideDays, staleDays]) => {
      saveLeadUiDefaults({
        followupBusinessDaysOpenQualified: businessDays,
        followupMonthsWonLost: months,
        qualifiedExpectedValueMajor: qualifiedValue,
        followupListHideDueOlderThanDays: hideDays,
        pipelineStaleAfterDays: staleDays,
      });
    },
    { flush: 'sync' },
  );

  function suggest(status: LeadStatus, now: Date = new Date()): string | null {
    return suggestNextFollowup(
      status,
      followupBusinessDaysOpenQualified.value,
      followupMonthsWonLost.value,
      now,
    );
  }

  return {
    followupBusinessDaysOpenQualified,
    followupMonthsWonLost,
    qualifiedExpectedValueMajor,
    followupListHideDueOlderThanDays,
    pipelineStaleAfterDays,
    suggestNextFollowup: suggest,
  };
});
