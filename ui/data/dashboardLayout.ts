// The dashboard layout: its record, stored JSON forms (current and legacy), the default
// layout, the legacy conversion, normalisation at load and canonical serialisation.
import { z } from 'zod';

export const GRID_COLUMNS = 12;

export const CURRENT_WIDGET_TYPES = [
  'leads_preview',
  'chart_leads_created_lines',
  'chart_leads_by_status',
  'stat_leads_total',
] as const;
/** Types the user adds and removes; normalisation neither adds nor drops them. */
export const OPTIONAL_WIDGET_TYPES = ['followup_agenda'] as const;
export const RETIRED_WIDGET_TYPES = [
  'status',
  'shortcut_leads',
  'chart_leads_created_stacked',
] as const;
export const DASHBOARD_WIDGET_TYPES = [
  ...CURRENT_WIDGET_TYPES,
  ...OPTIONAL_WIDGET_TYPES,
  ...RETIRED_WIDGET_TYPES,
] as const;

export type CurrentWidgetType = (typeof CURRENT_WIDGET_TYPES)[number];
export type OptionalWidgetType = (typeof OPTIONAL_WIDGET_TYPES)[number];
export type DashboardWidgetType = (typeof DASHBOARD_WIDGET_TYPES)[number];

export const DEFAULT_WIDGET_IDS: Readonly<Record<CurrentWidgetType, string>> = Object.freeze({
  leads_preview: 'w-leads-preview',
  chart_leads_created_lines: 'w-leads-created-lines',
  chart_leads_by_status: 'w-leads-by-status',
  stat_leads_total: 'w-leads-total',
});

/** Where each current type sits in the default layout (also the legacy conversion). */
const DEFAULT_GEOMETRY: Readonly<
  Record<CurrentWidgetType, { x: number; y: number; w: number; h: number }>
> = {
  leads_preview: { x: 0, y: 0, w: 12, h: 6 },
  chart_leads_created_lines: { x: 0, y: 6, w: 4, h: 10 },
  chart_leads_by_status: { x: 4, y: 6, w: 4, h: 10 },
  stat_leads_total: { x: 8, y: 6, w: 4, h: 10 },
};

export const WIDGET_EXCEEDS_GRID_WIDTH = 'Widget exceeds grid width';

export const dashboardWidgetSchema = z
  .object({
    id: z.string().min(1),
    type: z.enum(DASHBOARD_WIDGET_TYPES),
    x: z.int().min(0),
    y: z.int().min(0),
    w: z.int().min(1).max(GRID_COLUMNS),
    h: z.int().min(1).max(64),
  })
  .refine((widget) => widget.x + widget.w <= GRID_COLUMNS, {
    message: WIDGET_EXCEEDS_GRID_WIDTH,
    path: ['w'],
  });

export const dashboardLayoutSchema = z.object({
  version: z.literal(2),
  cols: z.literal(GRID_COLUMNS),
  widgets: z.array(dashboardWidgetSchema),
});

export const legacyDashboardLayoutSchema = z.object({
  version: z.literal(1),
  widgets: z.array(z.object({ id: z.string().min(1), type: z.enum(DASHBOARD_WIDGET_TYPES) })),
});

export type DashboardWidget = z.infer<typeof dashboardWidgetSchema>;
export type DashboardLayout = z.infer<typeof dashboardLayoutSchema>;
export type LegacyDashboardLayout = z.infer<typeof legacyDashboardLayoutSchema>;

function isCurrentType(type: DashboardWidgetType): type is CurrentWidgetType {
  return (CURRENT_WIDGET_TYPES as readonly string[]).includes(type);
}

function isRetiredType(type: DashboardWidgetType): boolean {
  return (RETIRED_WIDGET_TYPES as readonly string[]).includes(type);
}

const OPTIONAL_WIDGET_IDS: Readonly<Record<OptionalWidgetType, string>> = {
  followup_agenda: 'w-followup-agenda',
};
const OPTIONAL_WIDGET_SIZE: Readonly<Record<OptionalWidgetType, { w: number; h: number }>> = {
  followup_agenda: { w: 6, h: 9 },
};

/** The layout with a widget of an optional type added below the others (unchanged when present). */
export function addOptionalWidget(
  layout: DashboardLayout,
  type: OptionalWidgetType,
): DashboardLayout {
  if (layout.widgets.some((widget) => widget.type === type)) return layout;
  const bottom = layout.widgets.reduce((max, widget) => Math.max(max, widget.y + widget.h), 0);
  const id = `${OPTIONAL_WIDGET_IDS[type]}-${crypto.randomUUID()}`;
  return {
    ...layout,
    widgets: [...layout.widgets, { id, type, x: 0, y: bottom, ...OPTIONAL_WIDGET_SIZE[type] }],
  };
}

/** The layout without the widget of an optional type with this id. */
export function removeOptionalWidget(layout: DashboardLayout, id: string): DashboardLayout {
  const widgets = layout.widgets.filter((widget) => widget.id !== id || isCurrentType(widget.type));
  return widgets.length === layout.widgets.length ? layout : { ...layout, widgets };
}

function generatedWidgetId(type: CurrentWidgetType): string {
  return `${DEFAULT_WIDGET_IDS[type]}-${crypto.randomUUID()}`;
}

export function defaultDashboardLayout(): DashboardLayout {
  return {
    version: 2,
    cols: GRID_COLUMNS,
    widgets: CURRENT_WIDGET_TYPES.map((type) => ({
      id: DEFAULT_WIDGET_IDS[type],
      type,
      ...DEFAULT_GEOMETRY[type],
    })),
  };
}

/** Converts a legacy layout: current types only, one each, default order and geometry. */
export function convertLegacyDashboardLayout(legacy: LegacyDashboardLayout): DashboardLayout {
  const firstIdOfType = new Map<CurrentWidgetType, string>();
  for (const widget of legacy.widgets) {
    if (isCurrentType(widget.type) && !firstIdOfType.has(widget.type)) {
      firstIdOfType.set(widget.type, widget.id);
    }
  }
  return {
    version: 2,
    cols: GRID_COLUMNS,
    widgets: CURRENT_WIDGET_TYPES.map((type) => ({
      id: firstIdOfType.get(type) ?? generatedWidgetId(type),
      type,
      ...DEFAULT_GEOMETRY[type],
    })),
  };
}

/** Reads a stored text in either form; null when it is not JSON or fits neither form. */
export function parseDashboardLayout(text: string): DashboardLayout | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const current = dashboardLayoutSchema.safeParse(value);
  if (current.success) return current.data;
  const legacy = legacyDashboardLayoutSchema.safeParse(value);
  if (legacy.success) return convertLegacyDashboardLayout(legacy.data);
  return null;
}

/** Drops retired widgets and appends missing current types below the others; optional ones stay. */
export function normalizeDashboardLayout(layout: DashboardLayout): {
  layout: DashboardLayout;
  changed: boolean;
} {
  const widgets = layout.widgets.filter((widget) => !isRetiredType(widget.type));
  let changed = widgets.length !== layout.widgets.length;
  const present = new Set(widgets.map((widget) => widget.type));
  const missing = CURRENT_WIDGET_TYPES.filter((type) => !present.has(type));
  if (missing.length > 0) {
    let bottom = widgets.reduce((max, widget) => Math.max(max, widget.y + widget.h), 0);
    for (const type of missing) {
      widgets.push({ id: generatedWidgetId(type), type, x: 0, y: bottom, w: GRID_COLUMNS, h: 6 });
      bottom += 6;
    }
    changed = true;
  }
  return { layout: { version: 2, cols: GRID_COLUMNS, widgets }, changed };
}

/** Validates a layout and writes it as compact JSON with the members in canonical order. */
export function serializeDashboardLayout(layout: DashboardLayout): string {
  const valid = dashboardLayoutSchema.parse(layout);
  return JSON.stringify({
    version: valid.version,
    cols: valid.cols,
    widgets: valid.widgets.map(({ id, type, x, y, w, h }) => ({ id, type, x, y, w, h })),
  });
}

export interface ResolvedDashboardLayout {
  layout: DashboardLayout;
  shouldPersist: boolean;
  persistJson: string;
}

/** Decides which layout to show for a stored text, and whether to write it back. */
export function resolveStoredDashboardLayout(
  stored: string | null | undefined,
): ResolvedDashboardLayout {
  const parsed = typeof stored === 'string' ? parseDashboardLayout(stored) : null;
  if (parsed) {
    const { layout, changed } = normalizeDashboardLayout(parsed);
    // Widgets appended below one stored at the very last row can pass the largest safe
    // row; such a layout is as unusable as a damaged one.
    const persistJson = trySerialize(layout);
    if (persistJson !== null)
      return { layout, shouldPersist: changed || persistJson !== stored, persistJson };
  }
  const layout = defaultDashboardLayout();
  return { layout, shouldPersist: true, persistJson: serializeDashboardLayout(layout) };
}

function trySerialize(layout: DashboardLayout): string | null {
  try {
    return serializeDashboardLayout(layout);
  } catch {
    return null;
  }
}
