import { beforeEach, describe, expect, it } from 'vitest';
import { setBridgeTransport } from '@/core/bridge';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  defaultDashboardLayout,
  serializeDashboardLayout,
  type DashboardLayout,
} from './dashboardLayout';
import {
  UI_SETTINGS_KEYS,
  loadDashboardLayout,
  readSidebarCollapsed,
  readSkippedUpdateVersion,
  saveDashboardLayout,
  writeSidebarCollapsed,
  writeSkippedUpdateVersion,
} from './uiSettings';

const DEFAULT_TEXT = serializeDashboardLayout(defaultDashboardLayout());
const { sidebarCollapsed, dashboardLayout, dashboardLayoutLegacy, updaterSkippedVersion } =
  UI_SETTINGS_KEYS;

describe('without a local database', () => {
  it('reads defaults and writes nothing', async () => {
    await expect(readSidebarCollapsed()).resolves.toBe(false);
    await expect(readSkippedUpdateVersion()).resolves.toBeNull();
    await expect(loadDashboardLayout()).resolves.toEqual(defaultDashboardLayout());
    await writeSidebarCollapsed(true);
    await writeSkippedUpdateVersion('1.2.3');
    await saveDashboardLayout(defaultDashboardLayout());
  });
});

describe('UI settings over quorvel-host', () => {
  const host = useQuorvelHost();

  const stored = async () =>
    Object.fromEntries(
      (await host.select<{ key: string; value: string }>('SELECT key, value FROM ui_settings')).map(
        (row) => [row.key, row.value],
      ),
    );
  const put = (key: string, value: string) =>
    host.execute('INSERT OR REPLACE INTO ui_settings (key, value) VALUES ($1, $2)', [key, value]);

  beforeEach(async () => {
    await host.execute('DELETE FROM ui_settings');
  });

  describe('sidebar', () => {
    it.each([
      ['true', true],
      ['false', false],
      ['1', false],
      ['yes', false],
      ['"true"', false],
      ['null', false],
      [' true ', true],
      ['{"a":1}', false],
    ])('stored %j reads %s', async (value, expected) => {
      await put(sidebarCollapsed, value);
      await expect(readSidebarCollapsed()).resolves.toBe(expected);
    });

    it('writes JSON booleans and reads them back', async () => {
      await expect(readSidebarCollapsed()).resolves.toBe(false);
      await writeSidebarCollapsed(true);
      expect(await stored()).toEqual({ [sidebarCollapsed]: 'true' });
      await expect(readSidebarCollapsed()).resolves.toBe(true);
      await writeSidebarCollapsed(false);
      expect(await stored()).toEqual({ [sidebarCollapsed]: 'false' });
    });
  });

  describe('skipped update version', () => {
    it.each([
      [' 0.20.1 \n', '0.20.1'],
      ['   ', null],
      ['', null],
      ['1.0.0-beta.2', '1.0.0-beta.2'],
    ])('stored %j reads %j', async (value, expected) => {
      await put(updaterSkippedVersion, value);
      await expect(readSkippedUpdateVersion()).resolves.toBe(expected);
    });

    it('writes the trimmed version', async () => {
      await writeSkippedUpdateVersion('  0.21.0 ');
      expect(await stored()).toEqual({ [updaterSkippedVersion]: '0.21.0' });
      await writeSkippedUpdateVersion('  ');
      expect(await stored()).toEqual({ [updaterSkippedVersion]: '' });
      await expect(readSkippedUpdateVersion()).resolves.toBeNull();
    });
  });

  describe('dashboard layout', () => {
    const legacyText = JSON.stringify({
      version: 1,
      widgets: [
        { id: 'total', type: 'stat_leads_total' },
        { id: 'preview', type: 'leads_preview' },
        { id: 'pie', type: 'chart_leads_by_status' },
        { id: 'lines', type: 'chart_leads_created_lines' },
      ],
    });

    it('stores the default layout on first load', async () => {
      await expect(loadDashboardLayout()).resolves.toEqual(defaultDashboardLayout());
      expect(await stored()).toEqual({ [dashboardLayout]: DEFAULT_TEXT });
    });

    it('migrates the legacy key exactly once', async () => {
      await put(dashboardLayoutLegacy, legacyText);
      const layout = await loadDashboardLayout();
      expect(layout.widgets.map((w) => w.id)).toEqual(['preview', 'lines', 'pie', 'total']);
      expect(await stored()).toEqual({ [dashboardLayout]: serializeDashboardLayout(layout) });
      // A later legacy value is ignored while the current key exists.
      await put(dashboardLayoutLegacy, '{"version":1,"widgets":[]}');
      await expect(loadDashboardLayout()).resolves.toEqual(layout);
      expect((await stored())[dashboardLayoutLegacy]).toBe('{"version":1,"widgets":[]}');
      // The next save removes it.
      await saveDashboardLayout(layout);
      expect(Object.keys(await stored())).toEqual([dashboardLayout]);
    });

    it('migrates a canonical legacy-key text even though nothing changes', async () => {
      await put(dashboardLayoutLegacy, DEFAULT_TEXT);
      await expect(loadDashboardLayout()).resolves.toEqual(defaultDashboardLayout());
      expect(await stored()).toEqual({ [dashboardLayout]: DEFAULT_TEXT });
    });

    it('rewrites a damaged or non-canonical layout, and leaves a canonical one alone', async () => {
      await put(dashboardLayout, 'not json');
      await expect(loadDashboardLayout()).resolves.toEqual(defaultDashboardLayout());
      expect(await stored()).toEqual({ [dashboardLayout]: DEFAULT_TEXT });

      await put(dashboardLayout, DEFAULT_TEXT.replace('"cols":12', '"cols": 12'));
      await loadDashboardLayout();
      expect(await stored()).toEqual({ [dashboardLayout]: DEFAULT_TEXT });

      // A canonical text is read and not written back.
      await put(dashboardLayout, DEFAULT_TEXT);
      const commands: string[] = [];
      setBridgeTransport({
        invoke: (cmd, args, options) => {
          commands.push(cmd);
          return host.transport.invoke(cmd, args, options);
        },
        createChannel: (onMessage) => host.transport.createChannel(onMessage),
      });
      try {
        await expect(loadDashboardLayout()).resolves.toEqual(defaultDashboardLayout());
      } finally {
        setBridgeTransport(host.transport);
      }
      expect(commands.filter((cmd) => cmd !== 'plugin:sql|load')).toEqual(['plugin:sql|select']);
    });

    it('saves in canonical form and refuses an invalid layout without writing', async () => {
      const moved: DashboardLayout = {
        version: 2,
        cols: 12,
        widgets: defaultDashboardLayout().widgets.map((w, i) => ({ ...w, y: w.y + i })),
      };
      await put(dashboardLayoutLegacy, legacyText);
      await saveDashboardLayout(moved);
      expect(await stored()).toEqual({ [dashboardLayout]: serializeDashboardLayout(moved) });
      await expect(loadDashboardLayout()).resolves.toEqual(moved);

      const tooWide = { ...moved, widgets: [{ ...moved.widgets[0], x: 4 }] };
      await expect(saveDashboardLayout(tooWide)).rejects.toThrow('Widget exceeds grid width');
      expect(await stored()).toEqual({ [dashboardLayout]: serializeDashboardLayout(moved) });
    });
  });
});
