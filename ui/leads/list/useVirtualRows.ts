// Virtual rows of a scrolling table: which rows are in view (and a few around them), the
// space that stands in for the others, and scrolling a row into view. Rows have one fixed
// height in rem, so it follows the text size.
import { computed, onBeforeUnmount, onMounted, ref, type Ref } from 'vue';

export interface VirtualRowsOptions {
  /** The scrolling element, and the table head that stays in place inside it. */
  scroller: Ref<HTMLElement | null>;
  head: Ref<HTMLElement | null>;
  /** How many rows the list has. */
  count: () => number;
  /** Row height in rem. */
  rowHeightRem: number;
  /** Rows rendered above and below the visible ones. */
  overscan?: number;
}

export interface RowRange {
  first: number;
  last: number;
  height: number;
}

/** The rows from `first` up to `last` (exclusive) that a viewport shows, with `overscan` around. */
export function visibleRange(
  total: number,
  scrollTop: number,
  viewport: number,
  height: number,
  overscan: number,
): RowRange {
  const first = Math.max(0, Math.min(total, Math.floor(scrollTop / height) - overscan));
  const last = Math.min(total, Math.ceil((scrollTop + viewport) / height) + overscan);
  return { first, last: Math.max(first, last), height };
}

/** The scroll position that brings row `index` fully into view, moving as little as possible. */
export function scrollToReveal(
  index: number,
  height: number,
  scrollTop: number,
  viewport: number,
): number {
  const top = index * height;
  if (top < scrollTop) return top;
  if (top + height > scrollTop + viewport) return top + height - viewport;
  return scrollTop;
}

function rootFontPx(): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

export function useVirtualRows(options: VirtualRowsOptions) {
  const overscan = options.overscan ?? 6;
  const { scroller, head } = options;
  const scrollTop = ref(0);
  const viewportHeight = ref(0);
  const rowHeight = ref(0);

  function measure(): void {
    const element = scroller.value;
    if (!element) return;
    rowHeight.value = Math.round(options.rowHeightRem * rootFontPx());
    const headHeight = head.value?.offsetHeight ?? 0;
    viewportHeight.value = Math.max(0, element.clientHeight - headHeight);
    scrollTop.value = element.scrollTop;
  }

  let resizeObserver: ResizeObserver | null = null;

  onMounted(() => {
    measure();
    resizeObserver = new ResizeObserver(() => measure());
    if (scroller.value) resizeObserver.observe(scroller.value);
    if (head.value) resizeObserver.observe(head.value);
  });

  onBeforeUnmount(() => {
    resizeObserver?.disconnect();
    resizeObserver = null;
  });

  function onScroll(): void {
    if (scroller.value) scrollTop.value = scroller.value.scrollTop;
  }

  // Before the first measurement, a screenful is rendered so the first paint is not empty.
  const range = computed(() =>
    visibleRange(
      options.count(),
      scrollTop.value,
      viewportHeight.value || 900,
      rowHeight.value || 56,
      overscan,
    ),
  );

  const topSpacer = computed(() => range.value.first * range.value.height);
  const bottomSpacer = computed(() => (options.count() - range.value.last) * range.value.height);

  function revealIndex(index: number): void {
    const element = scroller.value;
    if (!element) return;
    const viewport = viewportHeight.value || element.clientHeight;
    const next = scrollToReveal(index, range.value.height, element.scrollTop, viewport);
    if (next !== element.scrollTop) {
      element.scrollTop = next;
      scrollTop.value = element.scrollTop;
    }
  }

  /** Rows a Page Up or Page Down moves by. */
  function pageRows(): number {
    return Math.max(1, Math.floor((viewportHeight.value || 0) / range.value.height) - 1);
  }

  return { range, topSpacer, bottomSpacer, onScroll, revealIndex, pageRows };
}
