import { describe, expect, it } from 'vitest';
import {
  addOptionalWidget,
  defaultDashboardLayout,
  removeOptionalWidget,
  normalizeDashboardLayout,
  parseDashboardLayout,
  resolveStoredDashboardLayout,
  serializeDashboardLayout,
  WIDGET_EXCEEDS_GRID_WIDTH,
  type DashboardLayout,
  type DashboardWidget,
} from './dashboardLayout';

const DEFAULT_TEXT =
  '{"version":2,"cols":12,"widgets":[{"id":"w-leads-preview","type":"leads_preview","x":0,"y":0,"w":12,"h":6},{"id":"w-leads-created-lines","type":"chart_leads_created_lines","x":0,"y":6,"w":4,"h":10},{"id":"w-leads-by-status","type":"chart_leads_by_status","x":4,"y":6,"w":4,"h":10},{"id":"w-leads-total","type":"stat_leads_total","x":8,"y":6,"w":4,"h":10}]}';

const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';
const generated = (defaultId: string) => new RegExp(`^${defaultId}-${UUID}$`);

const widget = (
  type: DashboardWidget['type'],
  x: number,
  y: number,
  w: number,
  h: number,
  id = `id-${type}-${y}`,
): DashboardWidget => ({ id, type, x, y, w, h });

const layoutText = (widgets: unknown[]) => JSON.stringify({ version: 2, cols: 12, widgets });
const geometry = (layout: DashboardLayout) =>
  layout.widgets.map((w) => [w.type, w.x, w.y, w.w, w.h]);
const DEFAULT_GEOMETRY = geometry(defaultDashboardLayout());

describe('serializeDashboardLayout', () => {
  it('writes the default layout canonically', () => {
    expect(serializeDashboardLayout(defaultDashboardLayout())).toBe(DEFAULT_TEXT);
  });

  it('orders members canonically and drops extra ones', () => {
    const scrambled = {
      widgets: [{ h: 6, w: 12, y: 0, x: 0, type: 'leads_preview', id: 'a"b', extra: true }],
      cols: 12,
      version: 2,
    } as unknown as DashboardLayout;
    expect(serializeDashboardLayout(scrambled)).toBe(
      '{"version":2,"cols":12,"widgets":[{"id":"a\\"b","type":"leads_preview","x":0,"y":0,"w":12,"h":6}]}',
    );
  });

  it('refuses a widget beyond the grid width with the width message on w', () => {
    const layout: DashboardLayout = {
      version: 2,
      cols: 12,
      widgets: [widget('leads_preview', 10, 0, 4, 6)],
    };
    let error: unknown;
    try {
      serializeDashboardLayout(layout);
    } catch (caught) {
      error = caught;
    }
    const issues = (error as { issues: Array<{ path: unknown[]; message: string }> }).issues;
    expect(issues).toEqual([
      expect.objectContaining({ path: ['widgets', 0, 'w'], message: WIDGET_EXCEEDS_GRID_WIDTH }),
    ]);
  });

  it.each([
    ['h 65', widget('leads_preview', 0, 0, 12, 65)],
    ['w 0', widget('leads_preview', 0, 0, 0, 6)],
    ['x -1', widget('leads_preview', -1, 0, 4, 6)],
    ['y 1.5', widget('leads_preview', 0, 1.5, 4, 6)],
    ['empty id', widget('leads_preview', 0, 0, 4, 6, '')],
    ['y beyond 2^53-1', widget('leads_preview', 0, 2 ** 53, 4, 6)],
  ])('refuses %s', (_name, bad) => {
    expect(() => serializeDashboardLayout({ version: 2, cols: 12, widgets: [bad] })).toThrow();
  });
});

describe('parseDashboardLayout', () => {
  it.each([
    ['not JSON', '{'],
    ['version as text', DEFAULT_TEXT.replace('"version":2', '"version":"2"')],
    ['version 3', DEFAULT_TEXT.replace('"version":2', '"version":3')],
    ['cols 24', DEFAULT_TEXT.replace('"cols":12', '"cols":24')],
    ['missing widgets', '{"version":2,"cols":12}'],
    [
      'unknown type',
      layoutText([
        widget('leads_preview', 0, 0, 4, 6),
        { ...widget('leads_preview', 0, 6, 4, 6), type: 'clock' },
      ]),
    ],
    ['x 10 w 4', layoutText([widget('leads_preview', 10, 0, 4, 6)])],
    ['legacy without id', '{"version":1,"widgets":[{"type":"leads_preview"}]}'],
    ['JSON null', 'null'],
  ])('gives nothing for %s', (_name, text) => {
    expect(parseDashboardLayout(text)).toBeNull();
  });

  it('keeps a valid version 2 layout as stored, minus extra members', () => {
    const text = layoutText([{ ...widget('stat_leads_total', 2, 3, 4, 5, 'T'), colour: 'red' }]);
    expect(parseDashboardLayout(text)).toEqual({
      version: 2,
      cols: 12,
      widgets: [{ id: 'T', type: 'stat_leads_total', x: 2, y: 3, w: 4, h: 5 }],
    });
  });

  it('converts legacy layouts to the default geometry, keeping their ids', () => {
    const text = JSON.stringify({
      version: 1,
      widgets: [
        { id: 'total', type: 'stat_leads_total', x: 3, w: 9 },
        { id: 'status', type: 'status' },
        { id: 'pie', type: 'chart_leads_by_status' },
        { id: 'preview-1', type: 'leads_preview' },
        { id: 'lines', type: 'chart_leads_created_lines' },
        { id: 'preview-2', type: 'leads_preview' },
      ],
    });
    const layout = parseDashboardLayout(text)!;
    expect(geometry(layout)).toEqual(DEFAULT_GEOMETRY);
    expect(layout.widgets.map((w) => w.id)).toEqual(['preview-1', 'lines', 'pie', 'total']);
  });

  it('adds missing types to a legacy layout with generated ids', () => {
    const layout = parseDashboardLayout(
      '{"version":1,"widgets":[{"id":"pie","type":"chart_leads_by_status"}]}',
    )!;
    expect(geometry(layout)).toEqual(DEFAULT_GEOMETRY);
    const ids = layout.widgets.map((w) => w.id);
    expect(ids[0]).toMatch(generated('w-leads-preview'));
    expect(ids[1]).toMatch(generated('w-leads-created-lines'));
    expect(ids[2]).toBe('pie');
    expect(ids[3]).toMatch(generated('w-leads-total'));
  });
});

describe('normalizeDashboardLayout', () => {
  it('stacks every current type at full width for an empty layout', () => {
    const { layout, changed } = normalizeDashboardLayout({ version: 2, cols: 12, widgets: [] });
    expect(changed).toBe(true);
    expect(geometry(layout)).toEqual([
      ['leads_preview', 0, 0, 12, 6],
      ['chart_leads_created_lines', 0, 6, 12, 6],
      ['chart_leads_by_status', 0, 12, 12, 6],
      ['stat_leads_total', 0, 18, 12, 6],
    ]);
    expect(layout.widgets[3].id).toMatch(generated('w-leads-total'));
    expect(new Set(layout.widgets.map((w) => w.id)).size).toBe(4);
  });

  it('adds missing types below the lowest widget', () => {
    const input: DashboardLayout = {
      version: 2,
      cols: 12,
      widgets: [widget('leads_preview', 0, 0, 12, 6), widget('stat_leads_total', 6, 10, 6, 3)],
    };
    const { layout, changed } = normalizeDashboardLayout(input);
    expect(changed).toBe(true);
    expect(geometry(layout)).toEqual([
      ['leads_preview', 0, 0, 12, 6],
      ['stat_leads_total', 6, 10, 6, 3],
      ['chart_leads_created_lines', 0, 13, 12, 6],
      ['chart_leads_by_status', 0, 19, 12, 6],
    ]);
    expect(input.widgets).toHaveLength(2);
  });

  it('removes retired widgets and keeps duplicates of current types', () => {
    const current = defaultDashboardLayout().widgets;
    const extra = widget('leads_preview', 0, 16, 6, 4, 'second-preview');
    const input: DashboardLayout = {
      version: 2,
      cols: 12,
      widgets: [
        widget('status', 0, 30, 4, 4),
        ...current,
        widget('shortcut_leads', 0, 40, 4, 4),
        extra,
      ],
    };
    const { layout, changed } = normalizeDashboardLayout(input);
    expect(changed).toBe(true);
    expect(layout.widgets).toEqual([...current, extra]);
    expect(normalizeDashboardLayout(layout).changed).toBe(false);
  });
});

describe('resolveStoredDashboardLayout', () => {
  it.each([
    ['no text', null],
    ['undefined', undefined],
    ['not JSON', 'garbage'],
    ['x 10 w 4', layoutText([widget('leads_preview', 10, 0, 4, 6)])],
    ['version 7', '{"version":7,"cols":12,"widgets":[]}'],
    [
      'a widget so low that the missing ones would pass the largest safe row',
      layoutText([widget('leads_preview', 0, Number.MAX_SAFE_INTEGER - 6, 12, 6)]),
    ],
  ])('%s gives the default layout to write back', (_name, stored) => {
    expect(resolveStoredDashboardLayout(stored)).toEqual({
      layout: defaultDashboardLayout(),
      shouldPersist: true,
      persistJson: DEFAULT_TEXT,
    });
  });

  it('keeps a canonical text without write back', () => {
    const text = layoutText([
      widget('stat_leads_total', 0, 0, 3, 2, 'a'),
      widget('chart_leads_by_status', 3, 0, 9, 8, 'b'),
      widget('chart_leads_created_lines', 0, 8, 12, 8, 'c'),
      widget('leads_preview', 0, 16, 12, 6, 'd'),
    ]);
    const resolved = resolveStoredDashboardLayout(text);
    expect(resolved.shouldPersist).toBe(false);
    expect(resolved.persistJson).toBe(text);
    expect(resolveStoredDashboardLayout(DEFAULT_TEXT).shouldPersist).toBe(false);
  });

  it.each([
    ['one added space', DEFAULT_TEXT.replace('"cols":12', '"cols": 12')],
    [
      'another member order',
      DEFAULT_TEXT.replace('"version":2,"cols":12', '"cols":12,"version":2'),
    ],
    ['an extra member', DEFAULT_TEXT.replace('"cols":12', '"cols":12,"theme":"dark"')],
  ])('rewrites a valid text with %s', (_name, text) => {
    const resolved = resolveStoredDashboardLayout(text);
    expect(resolved).toEqual({
      layout: defaultDashboardLayout(),
      shouldPersist: true,
      persistJson: DEFAULT_TEXT,
    });
  });

  it('drops a retired widget and writes back', () => {
    const widgets = [
      ...defaultDashboardLayout().widgets,
      widget('chart_leads_created_stacked', 0, 16, 12, 6),
    ];
    const resolved = resolveStoredDashboardLayout(layoutText(widgets));
    expect(resolved.shouldPersist).toBe(true);
    expect(resolved.persistJson).toBe(DEFAULT_TEXT);
  });

  it('completes a layout holding only the preview', () => {
    const resolved = resolveStoredDashboardLayout(
      layoutText([widget('leads_preview', 0, 0, 12, 6, 'p')]),
    );
    expect(resolved.shouldPersist).toBe(true);
    expect(geometry(resolved.layout)).toEqual([
      ['leads_preview', 0, 0, 12, 6],
      ['chart_leads_created_lines', 0, 6, 12, 6],
      ['chart_leads_by_status', 0, 12, 12, 6],
      ['stat_leads_total', 0, 18, 12, 6],
    ]);
    expect(JSON.parse(resolved.persistJson)).toEqual(resolved.layout);
  });

  it('keeps two widgets of one current type', () => {
    const widgets = [
      ...defaultDashboardLayout().widgets,
      widget('stat_leads_total', 0, 16, 4, 4, 'total-2'),
    ];
    const resolved = resolveStoredDashboardLayout(layoutText(widgets));
    expect(resolved.layout.widgets).toHaveLength(5);
    expect(resolved.shouldPersist).toBe(false);
  });

  it('resolves a legacy text to the default geometry with its ids, to be written back', () => {
    const legacy = JSON.stringify({
      version: 1,
      widgets: [
        { id: 'D', type: 'stat_leads_total' },
        { id: 'A', type: 'leads_preview' },
        { id: 'C', type: 'chart_leads_by_status' },
        { id: 'B', type: 'chart_leads_created_lines' },
      ],
    });
    const resolved = resolveStoredDashboardLayout(legacy);
    expect(resolved.shouldPersist).toBe(true);
    expect(geometry(resolved.layout)).toEqual(DEFAULT_GEOMETRY);
    expect(resolved.layout.widgets.map((w) => w.id)).toEqual(['A', 'B', 'C', 'D']);
  });
});

describe('the optional "Today" agenda widget', () => {
  const agenda = {
    id: 'w-followup-agenda-1',
    type: 'followup_agenda' as const,
    x: 6,
    y: 16,
    w: 6,
    h: 9,
  };

  it('is added once below the others and removed again; current widgets are never removed', () => {
    const base = defaultDashboardLayout();
    const added = addOptionalWidget(base, 'followup_agenda');
    const widget = added.widgets[4];
    expect(widget).toMatchObject({ type: 'followup_agenda', x: 0, y: 16, w: 6, h: 9 });
    expect(widget.id).toMatch(/^w-followup-agenda-[0-9a-f-]{36}$/);
    expect(addOptionalWidget(added, 'followup_agenda')).toBe(added);
    expect(removeOptionalWidget(added, widget.id)).toEqual(base);
    expect(removeOptionalWidget(base, 'w-leads-total')).toBe(base);
  });

  it('a stored layout keeps it without a write back, and one without it gains none', () => {
    const withAgenda = { ...defaultDashboardLayout() };
    withAgenda.widgets = [...withAgenda.widgets, agenda];
    const text = serializeDashboardLayout(withAgenda);
    expect(resolveStoredDashboardLayout(text)).toEqual({
      layout: withAgenda,
      shouldPersist: false,
      persistJson: text,
    });
    const plain = serializeDashboardLayout(defaultDashboardLayout());
    expect(resolveStoredDashboardLayout(plain).layout.widgets).toHaveLength(4);
    expect(resolveStoredDashboardLayout(plain).shouldPersist).toBe(false);
  });
});
