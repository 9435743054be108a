import type { TooltipItem } from 'chart.js';
import { describe, expect, it } from 'vitest';
import { formatDayLongIn, formatDayShortIn, formatNumberIn } from '@/core/i18n/format';
import { emptyCreatedSeries, type StatusCount } from '../dashboardQueries';
import { lineChartConfig, pieChartConfig, type ChartContext } from './chartConfigs';

const LABELS: Record<string, string> = {
  open: 'Offen',
  qualified: 'Qualifiziert',
  won: 'Gewonnen',
  lost: 'Verloren',
  archived: 'Archiviert',
  blocked: 'Gesperrt',
};

const german: ChartContext = {
  statusLabel: (status) => LABELS[status],
  formatNumber: (value) => formatNumberIn('de-DE', value),
  formatDayShort: (key) => formatDayShortIn('de-DE', key),
  formatDayLong: (key) => formatDayLongIn('de-DE', key),
  labelColour: '#9aa5b5',
  fontFamily: 'sans-serif',
  fontSizePx: 12,
};

const counts = (values: number[]): StatusCount[] =>
  (['open', 'qualified', 'won', 'lost', 'archived', 'blocked'] as const).map((status, i) => ({
    status,
    count: values[i],
  }));

describe('pie chart of leads by status', () => {
  it('leaves archived out, keeps statuses without leads, and labels slices in the language', () => {
    const config = pieChartConfig(counts([1234, 0, 2, 0, 99, 5]), 'Leads', german);
    expect(config.data.labels).toEqual([
      'Offen',
      'Qualifiziert',
      'Gewonnen',
      'Verloren',
      'Gesperrt',
    ]);
    expect(config.data.datasets[0].data).toEqual([1234, 0, 2, 0, 5]);
    const label = config.options?.plugins?.tooltip?.callbacks?.label as (
      item: TooltipItem<'pie'>,
    ) => string;
    expect(label({ dataIndex: 0, parsed: 1234 } as TooltipItem<'pie'>)).toBe('Offen: 1.234');
    expect(label({ dataIndex: 4, parsed: 5 } as TooltipItem<'pie'>)).toBe('Gesperrt: 5');
  });
});

describe('line chart of leads created per day', () => {
  const series = emptyCreatedSeries(30, new Date('2026-03-10T01:00:00.000Z'));
  series.counts.won[29] = 1500;
  const config = lineChartConfig(series, german);

  it('has one category per day and one line per open pipeline status', () => {
    expect(config.data.labels).toHaveLength(30);
    expect(config.data.labels?.[29]).toBe('10.03.');
    expect(config.data.datasets.map((dataset) => dataset.label)).toEqual([
      'Offen',
      'Qualifiziert',
      'Gewonnen',
      'Verloren',
    ]);
    expect(config.data.datasets[2].data[29]).toBe(1500);
  });

  it('shows one tooltip per day with the long date and every status', () => {
    const callbacks = config.options?.plugins?.tooltip?.callbacks;
    const title = callbacks?.title as (items: TooltipItem<'line'>[]) => string;
    const label = callbacks?.label as (item: TooltipItem<'line'>) => string;
    expect(title([{ dataIndex: 29 } as TooltipItem<'line'>])).toBe('10.03.2026');
    expect(label({ datasetIndex: 2, parsed: { x: 29, y: 1500 } } as TooltipItem<'line'>)).toBe(
      'Gewonnen: 1.500',
    );
    expect(config.options?.interaction).toEqual({ mode: 'index', intersect: false });
    const tick = config.options?.scales?.y?.ticks?.callback as (value: number) => string;
    expect(tick.call(undefined as never, 2500)).toBe('2.500');
  });
});
