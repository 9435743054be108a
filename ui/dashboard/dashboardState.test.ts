import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { defaultDashboardLayout, serializeDashboardLayout } from '@/data/dashboardLayout';
import { UI_SETTINGS_KEYS } from '@/data/uiSettings';
import { useQuorvelHost } from '@/testing/quorvelHost';
import { copyArrangement, gridItemsFromLayout, type DashboardGridItem } from './dashboardGrid';
import { createDashboardState, SAVE_DELAY_MS, type DashboardState } from './dashboardState';

const DEFAULT_TEXT = serializeDashboardLayout(defaultDashboardLayout());
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The default arrangement with one widget's geometry replaced. */
function arrangement(
  id: string,
  geometry: Partial<Pick<DashboardGridItem, 'x' | 'y' | 'w' | 'h'>>,
): DashboardGridItem[] {
  return gridItemsFromLayout(defaultDashboardLayout()).map((item) =>
    item.i === id ? { ...item, ...geometry } : item,
  );
}

describe('in browser preview', () => {
  it('opens with the default layout and empty data, and stores nothing', async () => {
    const state = createDashboardState({ saveDelayMs: 10 });
    await state.open();
    expect(state.phase.value).toBe('ready');
    expect(state.layout.value).toEqual(defaultDashboardLayout());
    expect(state.data.value.total).toBe(0);
    state.takeArrangement(arrangement('w-leads-total', { y: 20 }));
    await sleep(40);
    expect(state.layout.value?.widgets[3].y).toBe(20);
    state.leave();
  });
});

describe('dashboard state over quorvel-host', () => {
  const host = useQuorvelHost({ freshPerTest: true });
  let state: DashboardState | undefined;

  const storedLayout = async () =>
    (
      await host.select<{ value: string }>('SELECT value FROM ui_settings WHERE key = $1', [
        UI_SETTINGS_KEYS.dashboardLayout,
      ])
    )[0]?.value;

  // Every write of the stored layout leaves a row behind, so a test can count them.
  async function countLayoutWrites(): Promise<() => Promise<string[]>> {
    await host.execute(
      'CREATE TABLE layout_writes (n INTEGER PRIMARY KEY, value TEXT); ' +
        "CREATE TRIGGER layout_insert AFTER INSERT ON ui_settings WHEN new.key = 'dashboard.layout_v2' " +
        'BEGIN INSERT INTO layout_writes (value) VALUES (new.value); END; ' +
        "CREATE TRIGGER layout_update AFTER UPDATE ON ui_settings WHEN new.key = 'dashboard.layout_v2' " +
        'BEGIN INSERT INTO layout_writes (value) VALUES (new.value); END;',
    );
    return async () =>
      (await host.select<{ value: string }>('SELECT value FROM layout_writes ORDER BY n')).map(
        (row) => row.value,
      );
  }

  async function opened(): Promise<DashboardState> {
    state = createDashboardState();
    await state.open();
    expect(state.phase.value).toBe('ready');
    return state;
  }

  beforeEach(() => {
    state = undefined;
  });

  afterEach(() => {
    state?.leave();
  });

  it('opens a fresh database with the default layout and stores it', async () => {
    const dashboard = await opened();
    expect(dashboard.layout.value).toEqual(defaultDashboardLayout());
    expect(copyArrangement(dashboard.gridItems.value)).toEqual(
      gridItemsFromLayout(defaultDashboardLayout()),
    );
    expect(await storedLayout()).toBe(DEFAULT_TEXT);
  });

  it('writes only the last of a burst of changes, after the delay', async () => {
    const dashboard = await opened();
    const writes = await countLayoutWrites();
    dashboard.takeArrangement(arrangement('w-leads-total', { y: 16 }));
    await sleep(150);
    dashboard.takeArrangement(arrangement('w-leads-total', { y: 17 }));
    await sleep(150);
    dashboard.takeArrangement(arrangement('w-leads-total', { y: 18, h: 12 }));
    await sleep(SAVE_DELAY_MS - 100);
    expect(await writes()).toEqual([]);
    await sleep(250);
    const expected = { ...defaultDashboardLayout() };
    expected.widgets = expected.widgets.map((widget) =>
      widget.id === 'w-leads-total' ? { ...widget, y: 18, h: 12 } : widget,
    );
    expect(await writes()).toEqual([serializeDashboardLayout(expected)]);
    expect(dashboard.layout.value).toEqual(expected);
  });

  it.each([
    {
      name: 'an arrangement equal to the last one taken over',
      steps: [arrangement('w-leads-total', {})],
    },
    {
      name: 'a drag that ends on the cell where it started',
      steps: [arrangement('w-leads-total', { y: 30 }), arrangement('w-leads-total', {})],
    },
  ])('writes nothing for $name', async ({ steps }) => {
    const dashboard = await opened();
    const writes = await countLayoutWrites();
    for (const step of steps) dashboard.takeArrangement(step);
    await sleep(SAVE_DELAY_MS + 150);
    expect(await writes()).toEqual([]);
    expect(dashboard.hasPendingSave()).toBe(false);
  });

  it('drops a pending save when the view is left', async () => {
    const dashboard = await opened();
    const writes = await countLayoutWrites();
    dashboard.takeArrangement(arrangement('w-leads-by-status', { x: 8, y: 16 }));
    await sleep(100);
    dashboard.leave();
    await sleep(SAVE_DELAY_MS + 100);
    expect(await writes()).toEqual([]);
    expect(await storedLayout()).toBe(DEFAULT_TEXT);
    expect(dashboard.layout.value).toBeNull();
    expect(dashboard.gridItems.value).toEqual([]);
  });

  it('keeps a widget taller than 64 rows on screen but stores nothing while it stays so', async () => {
    const dashboard = await opened();
    const writes = await countLayoutWrites();
    dashboard.takeArrangement(arrangement('w-leads-preview', { y: 1 }));
    await sleep(100);
    // Taller than storable, while the move above is still waiting: neither is stored.
    dashboard.takeArrangement(arrangement('w-leads-preview', { y: 1, h: 65 }));
    await sleep(SAVE_DELAY_MS + 100);
    dashboard.takeArrangement(arrangement('w-leads-preview', { y: 2, h: 70 }));
    await sleep(SAVE_DELAY_MS + 100);
    expect(await writes()).toEqual([]);
    expect(dashboard.layout.value?.widgets[0]).toMatchObject({ y: 2, h: 70 });

    dashboard.takeArrangement(arrangement('w-leads-preview', { y: 2, h: 64 }));
    await sleep(SAVE_DELAY_MS + 150);
    expect((await writes()).map((text) => JSON.parse(text).widgets[0])).toEqual([
      { id: 'w-leads-preview', type: 'leads_preview', x: 0, y: 2, w: 12, h: 64 },
    ]);
  });

  it('tries again with the next change after a failed save', async () => {
    const dashboard = await opened();
    await host.execute(
      'CREATE TABLE refuse_writes (on_off INTEGER); INSERT INTO refuse_writes VALUES (1); ' +
        'CREATE TRIGGER refuse_layout BEFORE UPDATE ON ui_settings ' +
        "WHEN (SELECT on_off FROM refuse_writes) = 1 BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
    );
    dashboard.takeArrangement(arrangement('w-leads-total', { y: 20 }));
    await sleep(SAVE_DELAY_MS + 150);
    expect(await storedLayout()).toBe(DEFAULT_TEXT);

    await host.execute('UPDATE refuse_writes SET on_off = 0');
    // The next change stores the then current layout.
    dashboard.takeArrangement(arrangement('w-leads-total', { y: 21 }));
    await sleep(SAVE_DELAY_MS + 150);
    expect(JSON.parse((await storedLayout())!).widgets[3].y).toBe(21);
  });

  it('reports a failed opening and opens on the next try', async () => {
    await host.execute('ALTER TABLE ui_settings RENAME TO ui_settings_away');
    state = createDashboardState();
    await state.open();
    expect(state.phase.value).toBe('failed');
    expect(state.failure.value).toMatch(/no such table: ui_settings/);
    expect(state.layout.value).toBeNull();

    await host.execute('ALTER TABLE ui_settings_away RENAME TO ui_settings');
    await state.open();
    expect(state.phase.value).toBe('ready');
    expect(state.failure.value).toBeNull();
    expect(state.layout.value).toEqual(defaultDashboardLayout());
  });

  it('fails the opening when a read of the leads fails', async () => {
    await host.execute('ALTER TABLE leads RENAME TO leads_away');
    state = createDashboardState();
    await state.open();
    expect(state.phase.value).toBe('failed');
    expect(state.failure.value).toMatch(/no such table: leads/);
  });
});
