import { describe, expect, it } from 'vitest';
import { scrollToReveal, visibleRange } from './useVirtualRows';

describe('virtual rows', () => {
  it.each([
    // rows, scroll top, viewport, row height, overscan -> first, last
    [100_000, 0, 560, 56, 6, 0, 16],
    [100_000, 56 * 50_000, 560, 56, 6, 49_994, 50_016],
    [100_000, 56 * 99_990, 560, 56, 6, 99_984, 100_000],
    [5, 0, 560, 56, 6, 0, 5],
    [0, 0, 560, 56, 6, 0, 0],
    // A scroll position beyond a list that just got shorter.
    [10, 56 * 500, 560, 56, 6, 10, 10],
  ])('%s rows scrolled to %s', (total, top, viewport, height, overscan, first, last) => {
    expect(visibleRange(total, top, viewport, height, overscan)).toEqual({ first, last, height });
  });

  it.each([
    // row, height, scroll top, viewport -> scroll top
    [10, 50, 0, 300, 250],
    [10, 50, 600, 300, 500],
    [10, 50, 400, 300, 400],
  ])('reveals row %s', (index, height, top, viewport, expected) => {
    expect(scrollToReveal(index, height, top, viewport)).toBe(expected);
  });
});
