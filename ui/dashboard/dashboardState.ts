// The state of one open dashboard: opening (layout and the four reads), taking over the
// grid's arrangements, and the delayed save of the layout. One instance per open view.
import { shallowRef, ref } from 'vue';
import { getLocalDb } from '@/core/db';
import { errorMessage } from '@/core/errors';
import { traceMark } from '@/core/trace/traceMark';
import { serializeDashboardLayout, type DashboardLayout } from '@/data/dashboardLayout';
import { loadDashboardLayout, saveDashboardLayout } from '@/data/uiSettings';
import {
  applyArrangement,
  arrangementSignature,
  copyArrangement,
  gridItemsFromLayout,
  gridKeysOf,
  type Arrangement,
  type DashboardGridItem,
} from './dashboardGrid';
import { emptyDashboardData, queryDashboardData, type DashboardData } from './dashboardQueries';

export const SAVE_DELAY_MS = 400;

export type DashboardPhase = 'opening' | 'ready' | 'failed' | 'closed';

export interface DashboardStateOptions {
  saveDelayMs?: number;
  now?: () => Date;
}

export function createDashboardState(options: DashboardStateOptions = {}) {
  const saveDelayMs = options.saveDelayMs ?? SAVE_DELAY_MS;
  const now = options.now ?? (() => new Date());

  const phase = ref<DashboardPhase>('opening');
  /** The failure of the last opening, for the message beside the retry button. */
  const failure = ref<string | null>(null);
  const layout = shallowRef<DashboardLayout | null>(null);
  /** The grid's items: the grid itself changes these objects while it lays them out. */
  const gridItems = ref<DashboardGridItem[]>([]);
  const data = shallowRef<DashboardData>(emptyDashboardData(now()));

  let lastSavedText = '';
  let lastSignature = '';
  let pendingSave: ReturnType<typeof setTimeout> | null = null;
  let openRun = 0;

  function cancelPendingSave(): void {
    if (pendingSave !== null) clearTimeout(pendingSave);
    pendingSave = null;
  }

  async function open(): Promise<void> {
    const run = ++openRun;
    phase.value = 'opening';
    failure.value = null;
    try {
      // The layout and the four reads are independent: asked for together.
      const [loaded, loadedData] = await Promise.all([
        loadDashboardLayout(),
        getLocalDb().then((db) => (db ? queryDashboardData(db, now()) : emptyDashboardData(now()))),
      ]);
      traceMark('dashboard-data');
      const savedText = serializeDashboardLayout(loaded);
      if (run !== openRun) return;
      lastSavedText = savedText;
      data.value = loadedData;
      layout.value = loaded;
      gridItems.value = gridItemsFromLayout(loaded);
      lastSignature = arrangementSignature(gridItems.value);
      phase.value = 'ready';
    } catch (reason) {
      if (run !== openRun) return;
      failure.value = errorMessage(reason);
      phase.value = 'failed';
    }
  }

  function scheduleSave(next: DashboardLayout, delayMs = saveDelayMs): void {
    let text: string;
    try {
      text = serializeDashboardLayout(next);
    } catch {
      // A widget taller than a stored layout allows: shown, not stored. A save still
      // pending holds an arrangement that is no longer on screen, so it goes too.
      cancelPendingSave();
      return;
    }
    cancelPendingSave();
    // Back where the store already is: nothing to write (an intermediate save is dropped).
    if (text === lastSavedText) return;
    pendingSave = setTimeout(() => {
      pendingSave = null;
      saveDashboardLayout(next).then(
        () => {
          lastSavedText = text;
        },
        () => {
          // Left unchanged, so the next change tries to store the then current layout.
        },
      );
    }, delayMs);
  }

  /** The grid's notification: the whole arrangement after a layout pass, drag or resize. */
  function takeArrangement(items: readonly Arrangement[]): void {
    const current = layout.value;
    if (phase.value !== 'ready' || !current) return;
    const signature = arrangementSignature(items);
    if (signature === lastSignature) return;
    const next = applyArrangement(current, items);
    // A report from before a widget was added or removed names other widgets than the
    // layout: the grid then shows the layout's widgets, with the reported places.
    const keys = gridKeysOf(current);
    const sameWidgets =
      items.length === keys.length && items.every((item) => keys.includes(String(item.i)));
    gridItems.value = sameWidgets ? copyArrangement(items) : gridItemsFromLayout(next);
    lastSignature = sameWidgets ? signature : arrangementSignature(gridItems.value);
    layout.value = next;
    scheduleSave(next);
  }

  /** A whole new layout from the view (a widget added or removed), stored at once. */
  function replaceLayout(next: DashboardLayout): void {
    if (phase.value !== 'ready' || !layout.value || next === layout.value) return;
    layout.value = next;
    gridItems.value = gridItemsFromLayout(next);
    lastSignature = arrangementSignature(gridItems.value);
    scheduleSave(next, 0);
  }

  /** Leaving the view: a pending save is dropped, not carried out. */
  function leave(): void {
    openRun += 1;
    cancelPendingSave();
    layout.value = null;
    gridItems.value = [];
    phase.value = 'closed';
  }

  return {
    phase,
    failure,
    layout,
    gridItems,
    data,
    open,
    takeArrangement,
    replaceLayout,
    leave,
    /** Tests and diagnostics: whether a save is waiting for its delay. */
    hasPendingSave: () => pendingSave !== null,
  };
}

export type DashboardState = ReturnType<typeof createDashboardState>;
