// One chart on a canvas: created once the chart library has loaded, redrawn when its inputs,
// the language, the format locale or the page's theme, palette or text size change, resized
// with its box, and destroyed with its component.
import { onBeforeUnmount, onMounted, ref, watch, type Ref, type WatchSource } from 'vue';
import type { Chart, ChartConfiguration, Plugin } from 'chart.js';
import { displayPreferenceAttributes } from '@/core/display';
import { traceMark } from '@/core/trace/traceMark';

type ChartRuntime = typeof import('./chartRuntime');

let runtime: Promise<ChartRuntime> | null = null;

/** Starts loading the chart library (once); widgets wait for it, the view only starts it. */
export function loadChartRuntime(): Promise<ChartRuntime> {
  runtime ??= import('./chartRuntime').catch((reason: unknown) => {
    runtime = null;
    throw reason;
  });
  return runtime;
}

// One observer of the root element's display attributes, shared by all charts.
const appearance = ref(0);
let observer: MutationObserver | null = null;
let observers = 0;

function watchAppearance(): () => void {
  observers += 1;
  if (!observer && typeof MutationObserver !== 'undefined') {
    observer = new MutationObserver(() => {
      appearance.value += 1;
    });
    observer.observe(document.documentElement, {
      attributes: true,
      attributeFilter: Object.values(displayPreferenceAttributes),
    });
  }
  return () => {
    observers -= 1;
    if (observers === 0) {
      observer?.disconnect();
      observer = null;
    }
  };
}

export interface ChartStyle {
  labelColour: string;
  fontFamily: string;
  fontSizePx: number;
}

/** Colours and type of the page as they are now (they follow theme, palette and text size). */
export function readChartStyle(element: Element): ChartStyle {
  const style = getComputedStyle(element);
  const rootSize = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  return {
    labelColour: style.getPropertyValue('--quorvel-color-text-subtle').trim() || '#9aa5b5',
    fontFamily: style.fontFamily,
    fontSizePx: Math.round(rootSize * 0.75),
  };
}

export function useChart<T extends ChartConfiguration<'pie' | 'line', number[], string>>(
  canvas: Ref<HTMLCanvasElement | null>,
  build: (style: ChartStyle) => T,
  sources: WatchSource[],
) {
  /** performance.now() of the first complete drawing, or null before it. */
  const drawnAt = ref<number | null>(null);
  let chart: Chart<'pie' | 'line', number[], string> | null = null;
  let disposed = false;
  const stopAppearance = watchAppearance();

  const marker: Plugin = {
    id: 'quorvelDrawn',
    afterRender() {
      if (drawnAt.value !== null) return;
      drawnAt.value = performance.now();
      traceMark('dashboard-chart');
    },
  };

  function configuration(): T {
    return build(readChartStyle(canvas.value ?? document.documentElement));
  }

  onMounted(async () => {
    let Chart: ChartRuntime['Chart'];
    try {
      ({ Chart } = await loadChartRuntime());
    } catch {
      return; // The box stays empty; the numbers are in its accessible summary.
    }
    if (disposed || !canvas.value) return;
    const config = configuration();
    chart = new Chart(canvas.value, { ...config, plugins: [marker] }) as unknown as Chart<
      'pie' | 'line',
      number[],
      string
    >;
  });

  watch([...sources, appearance], () => {
    if (!chart) return;
    const config = configuration();
    chart.data = config.data;
    chart.options = config.options ?? {};
    chart.update('none');
  });

  onBeforeUnmount(() => {
    disposed = true;
    stopAppearance();
    chart?.destroy();
    chart = null;
  });

  return { drawnAt };
}
