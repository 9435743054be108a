// The dashboard grid's rules beside the grid component: grid items of a layout, the
// signature of an arrangement, minimum sizes, taking an arrangement over into the layout,
// and the collision handling of resizing and of the keyboard moves.
import { compact, getFirstCollision, moveElement } from 'grid-layout-plus/es/helpers/common';
import type { Layout, LayoutItem } from 'grid-layout-plus/es/helpers/types';
import {
  GRID_COLUMNS,
  type DashboardLayout,
  type DashboardWidgetType,
} from '@/data/dashboardLayout';

export const ROW_HEIGHT_PX = 40;
export const GRID_MARGIN_PX = 12;
/** The height rule of a stored layout; a taller widget is shown but not stored. */
export const MAX_STORED_ROWS = 64;

/** One grid item: `i` is the widget id. */
export interface DashboardGridItem extends LayoutItem {
  i: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Arrangement {
  i: string | number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export function minimumSize(type: DashboardWidgetType | string): { minW: number; minH: number } {
  if (type === 'leads_preview') return { minW: 4, minH: 4 };
  if (type === 'followup_agenda') return { minW: 4, minH: 5 };
  if (type.startsWith('chart_')) return { minW: 3, minH: 5 };
  return { minW: 2, minH: 3 };
}

/**
 * The grid's key of each widget, in layout order: its id, and for a second or later widget
 * with an id already used (a damaged stored layout; the app never writes one) the id with
 * "#" and its occurrence, because the grid component needs distinct keys.
 */
export function gridKeysOf(layout: DashboardLayout): string[] {
  const used = new Set<string>();
  return layout.widgets.map(({ id }) => {
    let key = id;
    for (let occurrence = 2; used.has(key); occurrence++) key = `${id}#${occurrence}`;
    used.add(key);
    return key;
  });
}

export function gridItemsFromLayout(layout: DashboardLayout): DashboardGridItem[] {
  const keys = gridKeysOf(layout);
  return layout.widgets.map(({ x, y, w, h }, index) => ({ i: keys[index], x, y, w, h }));
}

/** Grid key -> widget type, for the grid's items. */
export function widgetTypesByKey(layout: DashboardLayout): Map<string, DashboardWidgetType> {
  const keys = gridKeysOf(layout);
  return new Map(layout.widgets.map((widget, index) => [keys[index], widget.type]));
}

/** Items sorted by id, each as id:x,y,w,h, joined by "|". */
export function arrangementSignature(items: readonly Arrangement[]): string {
  return [...items]
    .sort((a, b) => (String(a.i) < String(b.i) ? -1 : String(a.i) > String(b.i) ? 1 : 0))
    .map((item) => `${item.i}:${item.x},${item.y},${item.w},${item.h}`)
    .join('|');
}

/** Copies of the items with nothing but the grid fields. */
export function copyArrangement(items: readonly Arrangement[]): DashboardGridItem[] {
  return items.map(({ i, x, y, w, h }) => ({ i: String(i), x, y, w, h }));
}

/**
 * The layout with each widget whose grid key is among the items taking that item's
 * geometry; other widgets unchanged, order kept.
 */
export function applyArrangement(
  layout: DashboardLayout,
  items: readonly Arrangement[],
): DashboardLayout {
  const byKey = new Map(items.map((item) => [String(item.i), item]));
  const keys = gridKeysOf(layout);
  return {
    ...layout,
    widgets: layout.widgets.map((widget, index) => {
      const item = byKey.get(keys[index]);
      return item ? { ...widget, x: item.x, y: item.y, w: item.w, h: item.h } : widget;
    }),
  };
}

/**
 * Gives the resized item its new size and moves every widget that it now covers out of the
 * way: just above it where there is free room, otherwise below it; overlaps that this
 * leaves are then resolved downwards in order of row and column, with the resized item
 * itself held in place. Changes the items in place.
 */
export function makeRoomForResize(items: Layout, id: string, w: number, h: number): void {
  const resized = items.find((item) => item.i === id);
  if (!resized) return;
  resized.w = w;
  resized.h = h;
  const covered = items
    .filter((item) => item !== resized && overlaps(item, resized))
    .sort((a, b) => a.y - b.y || a.x - b.x);
  for (const item of covered) {
    const above = { ...item, y: resized.y - item.h };
    const others = items.filter((other) => other !== item);
    item.y = above.y >= 0 && !getFirstCollision(others, above) ? above.y : resized.y + resized.h;
  }
  const wasStatic = resized.static;
  resized.static = true;
  compact(items, false);
  resized.static = wasStatic;
}

function overlaps(a: LayoutItem, b: LayoutItem): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/**
 * A keyboard move: the item goes to the new cell (kept within the columns and below row 0)
 * and the widgets in its way give way as they do for a drag with the pointer. A step up
 * into widgets above takes the item to their top row and puts them below it, since a
 * one-row step can never reach the top of a taller widget the way a pointer can.
 * Changes the items in place; false when the item did not move.
 */
export function moveItemTo(items: Layout, id: string, x: number, y: number): boolean {
  const item = items.find((candidate) => candidate.i === id);
  if (!item) return false;
  const nextX = Math.max(0, Math.min(GRID_COLUMNS - item.w, x));
  const nextY = Math.max(0, y);
  if (nextX === item.x && nextY === item.y) return false;
  const from = { x: item.x, y: item.y };
  const target = { ...item, x: nextX, y: nextY };
  const above = items.filter(
    (other) => other !== item && other.y < item.y && overlaps(other, target),
  );
  if (nextY < item.y && above.length > 0) {
    item.x = nextX;
    item.y = Math.min(...above.map((other) => other.y));
    for (const other of items)
      if (other !== item && overlaps(other, item)) other.y = item.y + item.h;
    const wasStatic = item.static;
    item.static = true;
    compact(items, false);
    item.static = wasStatic;
  } else {
    moveElement(items, item, nextX, nextY, true, false);
    compact(items, false);
  }
  return item.x !== from.x || item.y !== from.y;
}

/**
 * A keyboard resize within the type's minimum size and the columns right of the item.
 * Changes the items in place; false when the size did not change.
 */
export function resizeItemTo(
  items: Layout,
  id: string,
  w: number,
  h: number,
  minimum: { minW: number; minH: number },
): boolean {
  const item = items.find((candidate) => candidate.i === id);
  if (!item) return false;
  const nextW = Math.max(minimum.minW, Math.min(GRID_COLUMNS - item.x, w));
  const nextH = Math.max(minimum.minH, h);
  if (nextW === item.w && nextH === item.h) return false;
  makeRoomForResize(items, id, nextW, nextH);
  return true;
}
