// Whether follow-ups are announced on the desktop: one switch among the lead defaults, kept in
// local storage on this device under a key of its own.
import { defineStore } from 'pinia';
import { ref, watch } from 'vue';

export const REMINDER_SETTINGS_STORAGE_KEY = 'quorvel_followup_reminders_v1';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored switch; on unless it was turned off. */
export function loadRemindersEnabled(): boolean {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(REMINDER_SETTINGS_STORAGE_KEY) ?? 'null');
    if (parsed && typeof parsed === 'object' && 'enabled' in parsed) {
      return (parsed as { enabled: unknown }).enabled !== false;
    }
  } catch {
    // Unreadable: the default.
  }
  return true;
}

export const useReminderSettingsStore = defineStore('followupReminders', () => {
  const enabled = ref(loadRemindersEnabled());
  watch(
    enabled,
    (value) => {
      try {
        storage()?.setItem(REMINDER_SETTINGS_STORAGE_KEY, JSON.stringify({ enabled: value }));
      } catch {
        // Storage refused: the value still holds for this page.
      }
    },
    { flush: 'sync' },
  );
  return { enabled };
});
