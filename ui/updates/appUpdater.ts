// The update flow: the `appUpdater` store, whose phase drives the prompt and the settings
// section. The shell finds, downloads, verifies and installs (over `UpdaterClient`); this
// store decides when to check and what to offer.
import { errorMessage } from '@/core/errors';
import { defineStore } from 'pinia';
import coerce from 'semver/functions/coerce';
import { computed, ref, shallowRef } from 'vue';
import { isDesktopShell } from '@/core/bridge';
import { readSkippedUpdateVersion, writeSkippedUpdateVersion } from '@/data/uiSettings';
import { buildUpdatesEnabled } from './updateSwitch';
import {
  shellUpdaterClient,
  type DownloadEvent,
  type UpdateHandle,
  type UpdaterClient,
} from './updaterClient';

export type UpdaterPhase =
  'idle' | 'checking' | 'offer' | 'downloading' | 'ready' | 'installing' | 'error';

const OVERLAY_PHASES: ReadonlySet<UpdaterPhase> = new Set([
  'offer',
  'downloading',
  'installing',
  'ready',
  'error',
]);
const BUSY_PHASES: ReadonlySet<UpdaterPhase> = new Set(['checking', 'downloading', 'installing']);

let client: UpdaterClient = shellUpdaterClient;
let enabledOverride: boolean | null = null;

/** Replaces the shell client and the build's update switch (tests only); null restores. */
export function setUpdaterClientForTests(
  replacement: UpdaterClient | null,
  enabled: boolean | null = null,
): void {
  client = replacement ?? shellUpdaterClient;
  enabledOverride = enabled;
}

function updatesOn(): boolean {
  return enabledOverride ?? buildUpdatesEnabled();
}

/**
 * Whether an offered version is the skipped one: both coerce to the same major.minor.patch
 * (the first run of digits with up to two more dotted runs; anything else is ignored).
 */
export function matchesSkippedVersion(offered: string, skipped: string | null): boolean {
  if (skipped === null || skipped.trim() === '') return false;
  const a = coerce(offered.trim());
  const b = coerce(skipped.trim());
  return a !== null && b !== null && a.version === b.version;
}

/** Received of total as a whole percentage, halves rounded up, capped at 100. */
export function progressPercent(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  // Scaled before dividing, so that exact halves (23 of 40) are not lost to rounding.
  return Math.min(100, Math.floor((received * 100) / total + 0.5));
}

/** A failure's text; a rejection without a reason reads as empty. */
const failureText = (reason: unknown): string => errorMessage(reason ?? '');

export const useAppUpdaterStore = defineStore('appUpdater', () => {
  const phase = ref<UpdaterPhase>('idle');
  const offerVersion = ref('');
  const offerNotes = ref<string | null>(null);
  const downloadPercent = ref<number | null>(null);
  const errorMessage = ref<string | null>(null);
  const held = shallowRef<UpdateHandle | null>(null);
  const downloaded = ref(false);
  const promptHidden = ref(false);
  let receivedBytes = 0;
  let totalBytes = 0;

  const overlayVisible = computed(() => OVERLAY_PHASES.has(phase.value));
  const toastUiVisible = computed(() => overlayVisible.value && !promptHidden.value);
  const hasDeferredInstall = computed(
    () => downloaded.value && held.value !== null && phase.value === 'idle',
  );
  const busy = computed(() => BUSY_PHASES.has(phase.value));

  function release(update: UpdateHandle): void {
    // Releasing never fails visibly.
    void update.close().catch(() => undefined);
  }

  function reset(): void {
    promptHidden.value = false;
    downloaded.value = false;
    const update = held.value;
    held.value = null;
    if (update) release(update);
    downloadPercent.value = null;
    offerVersion.value = '';
    offerNotes.value = null;
  }

  function showPrompt(): void {
    promptHidden.value = false;
  }

  async function check(manual: boolean): Promise<void> {
    if (!isDesktopShell() || !updatesOn() || BUSY_PHASES.has(phase.value)) return;
    if (manual && !downloaded.value) reset();
    errorMessage.value = null;
    const keepPhase = !manual && downloaded.value && held.value !== null;
    if (!keepPhase) phase.value = 'checking';
    try {
      const skipped = await readSkippedUpdateVersion();
      const update = await client.check();
      if (!update) {
        reset();
        phase.value = 'idle';
        return;
      }
      if (matchesSkippedVersion(update.version, skipped)) {
        release(update);
        phase.value = 'idle';
        return;
      }
      const current = held.value;
      if (downloaded.value && current && current.version === update.version) {
        release(update);
        offerVersion.value = current.version;
        offerNotes.value = current.body;
        showPrompt();
        phase.value = manual ? 'ready' : 'idle';
        return;
      }
      reset();
      held.value = update;
      offerVersion.value = update.version;
      offerNotes.value = update.body;
      showPrompt();
      phase.value = 'offer';
    } catch (reason) {
      reset();
      if (manual) {
        errorMessage.value = failureText(reason);
        showPrompt();
        phase.value = 'error';
      } else {
        phase.value = 'idle';
      }
    }
  }

  /** The automatic check at start-up; failures stay silent. */
  function runStartupIfEnabled(): Promise<void> {
    return check(false);
  }

  /** "Check for updates" in the settings view. */
  function manualCheck(): Promise<void> {
    return check(true);
  }

  function onDownloadEvent(event: DownloadEvent): void {
    switch (event.event) {
      case 'Started': {
        const length = event.data?.contentLength;
        totalBytes = typeof length === 'number' && length > 0 ? length : 0;
        receivedBytes = 0;
        downloadPercent.value = totalBytes > 0 ? 0 : null;
        break;
      }
      case 'Progress':
        receivedBytes += Number(event.data?.chunkLength) || 0;
        if (totalBytes > 0) downloadPercent.value = progressPercent(receivedBytes, totalBytes);
        break;
      case 'Finished':
        downloadPercent.value = 100;
        break;
      default:
        break;
    }
  }

  async function confirmDownload(): Promise<void> {
    const update = held.value;
    if (!update || phase.value !== 'offer') return;
    showPrompt();
    phase.value = 'downloading';
    downloadPercent.value = 0;
    receivedBytes = 0;
    totalBytes = 0;
    try {
      await update.download(onDownloadEvent);
      downloaded.value = true;
      showPrompt();
      phase.value = 'ready';
    } catch (reason) {
      errorMessage.value = failureText(reason);
      showPrompt();
      phase.value = 'error';
      reset();
    }
  }

  async function skipThisVersion(): Promise<void> {
    const update = held.value;
    if (!update) {
      phase.value = 'idle';
      return;
    }
    try {
      await writeSkippedUpdateVersion(update.version);
    } catch {
      // The offer stays on screen.
      return;
    }
    reset();
    phase.value = 'idle';
  }

  function dismissOffer(): void {
    reset();
    phase.value = 'idle';
  }

  async function confirmInstall(): Promise<void> {
    const update = held.value;
    if (!update || phase.value !== 'ready') return;
    showPrompt();
    phase.value = 'installing';
    try {
      await update.install();
      await client.relaunch();
    } catch (reason) {
      // The download stays held for another attempt from the settings view.
      errorMessage.value = failureText(reason);
      showPrompt();
      phase.value = 'error';
    }
  }

  function dismissInstallLater(): void {
    if (phase.value === 'ready' && held.value) {
      showPrompt();
      phase.value = 'idle';
      downloadPercent.value = null;
      return;
    }
    reset();
    phase.value = 'idle';
  }

  function showDeferredInstallPrompt(): void {
    if (!hasDeferredInstall.value) return;
    showPrompt();
    phase.value = 'ready';
  }

  function suppressUpdaterToastChrome(): void {
    promptHidden.value = true;
  }

  function dismissError(): void {
    errorMessage.value = null;
    showPrompt();
    phase.value = 'idle';
  }

  return {
    phase,
    offerVersion,
    offerNotes,
    downloadPercent,
    errorMessage,
    downloaded,
    promptHidden,
    overlayVisible,
    toastUiVisible,
    hasDeferredInstall,
    busy,
    runStartupIfEnabled,
    manualCheck,
    confirmDownload,
    skipThisVersion,
    dismissOffer,
    confirmInstall,
    dismissInstallLater,
    showDeferredInstallPrompt,
    suppressUpdaterToastChrome,
    dismissError,
  };
});
