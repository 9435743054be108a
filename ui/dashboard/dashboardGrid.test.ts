import { describe, expect, it } from 'vitest';
import { defaultDashboardLayout } from '@/data/dashboardLayout';
import {
  applyArrangement,
  arrangementSignature,
  gridItemsFromLayout,
  widgetTypesByKey,
  makeRoomForResize,
  minimumSize,
  moveItemTo,
  resizeItemTo,
  type DashboardGridItem,
} from './dashboardGrid';

type Box = [x: number, y: number, w: number, h: number];

function items(boxes: Record<string, Box>): DashboardGridItem[] {
  return Object.entries(boxes).map(([i, [x, y, w, h]]) => ({ i, x, y, w, h }));
}

function boxes(list: readonly DashboardGridItem[]): Record<string, Box> {
  return Object.fromEntries(list.map((item) => [item.i, [item.x, item.y, item.w, item.h]]));
}

function overlapping(list: readonly DashboardGridItem[]): string[] {
  const pairs: string[] = [];
  list.forEach((a, index) => {
    for (const b of list.slice(index + 1)) {
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) {
        pairs.push(`${a.i}/${b.i}`);
      }
    }
  });
  return pairs;
}

const DEFAULT: Record<string, Box> = {
  table: [0, 0, 12, 6],
  lines: [0, 6, 4, 10],
  pie: [4, 6, 4, 10],
  total: [8, 6, 4, 10],
};

describe('arrangement signature', () => {
  it('sorts by id, so the order of the items does not matter', () => {
    const list = items({ b: [1, 2, 3, 4], a: [0, 0, 12, 6], 'a-2': [5, 6, 7, 8] });
    expect(arrangementSignature(list)).toBe('a:0,0,12,6|a-2:5,6,7,8|b:1,2,3,4');
    expect(arrangementSignature([...list].reverse())).toBe(arrangementSignature(list));
  });
});

describe('minimum sizes', () => {
  it.each([
    ['leads_preview', 4, 4],
    ['chart_leads_created_lines', 3, 5],
    ['chart_leads_by_status', 3, 5],
    ['stat_leads_total', 2, 3],
  ])('%s: %i columns, %i rows', (type, minW, minH) => {
    expect(minimumSize(type)).toEqual({ minW, minH });
  });
});

describe('taking over an arrangement', () => {
  it('moves the widgets named in it, keeps the others and the order', () => {
    const layout = defaultDashboardLayout();
    const next = applyArrangement(layout, [
      { i: 'w-leads-total', x: 0, y: 16, w: 6, h: 5 },
      { i: 'unknown', x: 1, y: 1, w: 1, h: 1 },
    ]);
    expect(next.widgets.map((widget) => widget.id)).toEqual(layout.widgets.map((w) => w.id));
    expect(next.widgets[3]).toEqual({ ...layout.widgets[3], x: 0, y: 16, w: 6, h: 5 });
    expect(next.widgets.slice(0, 3)).toEqual(layout.widgets.slice(0, 3));
    expect(layout).toEqual(defaultDashboardLayout());
  });

  it('keeps widgets that share an id apart, each with its own geometry', () => {
    // A damaged stored layout: the model keeps both widgets, the grid needs distinct keys.
    const base = defaultDashboardLayout();
    const twin = { ...base.widgets[3], x: 6, y: 20 };
    const layout = { ...base, widgets: [...base.widgets, twin, { ...twin, y: 26 }] };
    const items = gridItemsFromLayout(layout);
    expect(items.map((item) => item.i).slice(3)).toEqual([
      'w-leads-total',
      'w-leads-total#2',
      'w-leads-total#3',
    ]);
    expect(widgetTypesByKey(layout).get('w-leads-total#3')).toBe('stat_leads_total');
    const next = applyArrangement(layout, [{ i: 'w-leads-total#2', x: 0, y: 30, w: 4, h: 3 }]);
    expect(next.widgets.slice(3).map(({ id, x, y, w, h }) => [id, x, y, w, h])).toEqual([
      ['w-leads-total', base.widgets[3].x, base.widgets[3].y, base.widgets[3].w, base.widgets[3].h],
      ['w-leads-total', 0, 30, 4, 3],
      ['w-leads-total', 6, 26, twin.w, twin.h],
    ]);
  });

  it('gives one grid item per widget, in layout order', () => {
    expect(gridItemsFromLayout(defaultDashboardLayout()).map((item) => item.i)).toEqual([
      'w-leads-preview',
      'w-leads-created-lines',
      'w-leads-by-status',
      'w-leads-total',
    ]);
  });
});

describe('resizing makes room', () => {
  it.each<{
    name: string;
    start: Record<string, Box>;
    resize: [string, number, number];
    end: Record<string, Box>;
  }>([
    {
      name: 'a chart widened over the total pushes the total below it',
      start: DEFAULT,
      resize: ['pie', 8, 10],
      end: { ...DEFAULT, pie: [4, 6, 8, 10], total: [8, 16, 4, 10] },
    },
    {
      name: 'a widget that starts higher gives way upwards where there is room',
      start: { a: [0, 10, 4, 6], b: [4, 8, 4, 6] },
      resize: ['a', 8, 6],
      end: { a: [0, 10, 8, 6], b: [4, 4, 4, 6] },
    },
    {
      name: 'a widget that starts higher goes below when there is no room above',
      start: { top: [0, 0, 12, 6], a: [0, 10, 4, 6], b: [4, 8, 4, 6] },
      resize: ['a', 8, 6],
      end: { top: [0, 0, 12, 6], a: [0, 10, 8, 6], b: [4, 16, 4, 6] },
    },
    {
      name: 'a taller table pushes the row below down, and what lies below that in turn',
      start: { ...DEFAULT, below: [0, 16, 12, 4] },
      resize: ['table', 12, 8],
      end: {
        table: [0, 0, 12, 8],
        lines: [0, 8, 4, 10],
        pie: [4, 8, 4, 10],
        total: [8, 8, 4, 10],
        below: [0, 18, 12, 4],
      },
    },
  ])('$name', ({ start, resize: [id, w, h], end }) => {
    const list = items(start);
    makeRoomForResize(list, id, w, h);
    expect(boxes(list)).toEqual(end);
    expect(overlapping(list)).toEqual([]);
  });
});

describe('keyboard moves and resizes', () => {
  it.each<{
    name: string;
    start?: Record<string, Box>;
    id: string;
    to: [number, number];
    moved: boolean;
    end: Record<string, Box>;
  }>([
    {
      name: 'one column to the right; the neighbour gives way below',
      id: 'lines',
      to: [1, 6],
      moved: true,
      end: { ...DEFAULT, lines: [1, 6, 4, 10], pie: [4, 16, 4, 10] },
    },
    {
      name: 'not past the 12th column',
      id: 'total',
      to: [9, 6],
      moved: false,
      end: DEFAULT,
    },
    { name: 'not above the first row', id: 'table', to: [0, -1], moved: false, end: DEFAULT },
    {
      name: 'down below the others; nothing moves up into the gap',
      id: 'table',
      to: [0, 1],
      moved: true,
      end: { table: [0, 1, 12, 6], lines: [0, 7, 4, 10], pie: [4, 7, 4, 10], total: [8, 7, 4, 10] },
    },
    {
      name: 'up into the wide table: to its top row, the table below it',
      id: 'pie',
      to: [4, 5],
      moved: true,
      end: {
        table: [0, 16, 12, 6],
        lines: [0, 6, 4, 10],
        pie: [4, 0, 4, 10],
        total: [8, 6, 4, 10],
      },
    },
    {
      name: 'up into three charts side by side: above all of them',
      start: {
        table: [0, 10, 12, 6],
        lines: [0, 0, 4, 10],
        pie: [4, 0, 4, 10],
        total: [8, 0, 4, 10],
      },
      id: 'table',
      to: [0, 9],
      moved: true,
      end: DEFAULT,
    },
  ])('$name', ({ start, id, to: [x, y], moved, end }) => {
    const list = items(start ?? DEFAULT);
    expect(moveItemTo(list, id, x, y)).toBe(moved);
    expect(boxes(list)).toEqual(end);
    expect(overlapping(list)).toEqual([]);
  });

  it.each<{ name: string; id: string; type: string; size: [number, number]; end: Box | null }>([
    {
      name: 'table not narrower than 4',
      id: 'table',
      type: 'leads_preview',
      size: [3, 6],
      end: [0, 0, 4, 6],
    },
    {
      name: 'table not lower than 4',
      id: 'table',
      type: 'leads_preview',
      size: [12, 3],
      end: [0, 0, 12, 4],
    },
    {
      name: 'chart not below 3 by 5',
      id: 'pie',
      type: 'chart_leads_by_status',
      size: [2, 4],
      end: [4, 6, 3, 5],
    },
    {
      name: 'total not below 2 by 3',
      id: 'total',
      type: 'stat_leads_total',
      size: [1, 2],
      end: [8, 6, 2, 3],
    },
    {
      name: 'not beyond the 12th column',
      id: 'total',
      type: 'stat_leads_total',
      size: [5, 10],
      end: null,
    },
  ])('$name', ({ id, type, size: [w, h], end }) => {
    const list = items(DEFAULT);
    expect(resizeItemTo(list, id, w, h, minimumSize(type))).toBe(end !== null);
    expect(boxes(list)[id]).toEqual(end ?? DEFAULT[id]);
  });
});
