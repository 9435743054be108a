// Chart settings of the two dashboard charts, built from the widget inputs, the labels and
// formatting of the moment, and the colours read from the page. Pure: no chart library here.
import type { ChartConfiguration, TooltipItem } from 'chart.js';
import {
  SERIES_STATUSES,
  type CreatedSeries,
  type DashboardStatus,
  type StatusCount,
} from '../dashboardQueries';

/** Slice colours by position: open, qualified, won, lost, blocked. */
export const PIE_SLICE_COLOURS = [
  'rgba(14, 99, 200, 0.55)',
  'rgba(122, 92, 255, 0.5)',
  'rgba(46, 160, 100, 0.55)',
  'rgba(200, 90, 90, 0.5)',
  'rgba(245, 158, 11, 0.5)',
] as const;
export const PIE_SLICE_BORDER = 'rgba(15, 23, 42, 0.2)';

/** Line colours: open, qualified, won, lost. */
export const LINE_COLOURS = [
  'rgb(14, 99, 200)',
  'rgb(122, 92, 255)',
  'rgb(46, 160, 100)',
  'rgb(200, 90, 90)',
] as const;
export const X_GRID_COLOUR = 'rgba(148, 163, 184, 0.12)';
export const Y_GRID_COLOUR = 'rgba(148, 163, 184, 0.15)';

/** What the charts need of the page at the moment they are drawn. */
export interface ChartContext {
  statusLabel(status: DashboardStatus): string;
  formatNumber(value: number): string;
  formatDayShort(dayKey: string): string;
  formatDayLong(dayKey: string): string;
  /** Colour of tick labels and legend labels. */
  labelColour: string;
  fontFamily: string;
  fontSizePx: number;
}

/** The pie's slices: every status but "archived", in the fixed order. */
export function pieSlices(series: readonly StatusCount[]): StatusCount[] {
  return series.filter((entry) => entry.status !== 'archived');
}

export function pieChartConfig(
  series: readonly StatusCount[],
  datasetLabel: string,
  context: ChartContext,
): ChartConfiguration<'pie', number[], string> {
  const slices = pieSlices(series);
  const labels = slices.map((entry) => context.statusLabel(entry.status));
  const font = { family: context.fontFamily, size: context.fontSizePx };
  return {
    type: 'pie',
    data: {
      labels,
      datasets: [
        {
          label: datasetLabel,
          data: slices.map((entry) => entry.count),
          backgroundColor: [...PIE_SLICE_COLOURS],
          borderColor: PIE_SLICE_BORDER,
          borderWidth: 1,
        },
      ],
    },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      plugins: {
        legend: {
          display: true,
          position: 'bottom',
          labels: { color: context.labelColour, boxWidth: 10, font },
        },
        tooltip: {
          titleFont: font,
          bodyFont: font,
          callbacks: {
            title: () => '',
            label: (item: TooltipItem<'pie'>) =>
              `${labels[item.dataIndex]}: ${context.formatNumber(Number(item.parsed))}`,
          },
        },
      },
    },
  };
}

export function lineChartConfig(
  series: CreatedSeries,
  context: ChartContext,
): ChartConfiguration<'line', number[], string> {
  const font = { family: context.fontFamily, size: context.fontSizePx };
  const statusLabels = SERIES_STATUSES.map((status) => context.statusLabel(status));
  return {
    type: 'line',
    data: {
      labels: series.dayKeys.map((key) => context.formatDayShort(key)),
      datasets: SERIES_STATUSES.map((status, index) => ({
        label: statusLabels[index],
        data: [...series.counts[status]],
        borderColor: LINE_COLOURS[index],
        backgroundColor: LINE_COLOURS[index],
        pointBackgroundColor: LINE_COLOURS[index],
        pointBorderColor: LINE_COLOURS[index],
        tension: 0.25,
        fill: false,
        pointRadius: 2,
        pointHoverRadius: 4,
      })),
    },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      interaction: { mode: 'index', intersect: false },
      scales: {
        x: {
          ticks: { color: context.labelColour, maxRotation: 45, minRotation: 0, font },
          grid: { color: X_GRID_COLOUR },
        },
        y: {
          beginAtZero: true,
          ticks: {
            color: context.labelColour,
            precision: 0,
            font,
            callback: (value) => context.formatNumber(Number(value)),
          },
          grid: { color: Y_GRID_COLOUR },
        },
      },
      plugins: {
        legend: {
          display: true,
          position: 'top',
          labels: { color: context.labelColour, boxWidth: 12, font },
        },
        tooltip: {
          mode: 'index',
          intersect: false,
          titleFont: font,
          bodyFont: font,
          callbacks: {
            title: (items: TooltipItem<'line'>[]) => {
              const key = series.dayKeys[items[0]?.dataIndex ?? -1];
              return key === undefined ? '' : context.formatDayLong(key);
            },
            label: (item: TooltipItem<'line'>) =>
              `${statusLabels[item.datasetIndex]}: ${context.formatNumber(Number(item.parsed.y))}`,
          },
        },
      },
    },
  };
}

/** A one-line text of what a chart shows, for assistive technology. */
export function chartSummary(
  title: string,
  entries: readonly { label: string; count: number }[],
  formatNumber: (value: number) => string,
): string {
  return `${title}: ${entries.map((entry) => `${entry.label} ${formatNumber(entry.count)}`).join(', ')}`;
}
