import { mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { describe, expect, it } from 'vitest';
import { nextActiveIndex, useListKeys } from './useListKeys';

describe('list keys', () => {
  it.each([
    // key, active row, rows, page, next
    ['ArrowDown', -1, 10, 4, 0],
    ['ArrowDown', 3, 10, 4, 4],
    ['ArrowUp', -1, 10, 4, 0],
    ['ArrowUp', 3, 10, 4, 2],
    ['PageDown', 3, 10, 4, 7],
    ['PageUp', 3, 10, 4, -1],
    ['Home', 7, 10, 4, 0],
    ['End', 2, 10, 4, 9],
    ['Enter', 2, 10, 4, 'pick'],
    [' ', 2, 10, 4, 'pick'],
    ['a', 2, 10, 4, null],
  ] as const)('%s from row %s', (key, current, count, page, next) => {
    expect(nextActiveIndex(key, current, count, page)).toBe(next);
  });

  function harness(count: number, selected = -1) {
    const revealed: number[] = [];
    const picked: number[] = [];
    let keys!: ReturnType<typeof useListKeys>;
    const Host = defineComponent({
      setup() {
        keys = useListKeys({
          count: () => count,
          selectedIndex: () => selected,
          pageRows: () => 5,
          reveal: (index) => revealed.push(index),
          pick: (index) => picked.push(index),
        });
        return () => h('div');
      },
    });
    mount(Host);
    const press = (key: string, extra: KeyboardEventInit = {}) => {
      const event = new KeyboardEvent('keydown', { key, cancelable: true, ...extra });
      keys.onKeydown(event);
      return event.defaultPrevented;
    };
    return { keys, revealed, picked, press };
  }

  it('starts at the selected row on focus, clamps moves to the list and picks with Enter', () => {
    const { keys, revealed, picked, press } = harness(12, 4);
    keys.onFocus();
    expect(keys.activeIndex.value).toBe(4);
    expect(revealed).toEqual([4]);
    expect(press('PageDown')).toBe(true);
    expect(press('PageDown')).toBe(true);
    expect(keys.activeIndex.value).toBe(11);
    expect(press('Enter')).toBe(true);
    expect(picked).toEqual([11]);
    expect(press('Home', { ctrlKey: true })).toBe(false);
    expect(press('x')).toBe(false);
    expect(keys.activeIndex.value).toBe(11);
  });

  it('does not scroll on a focus that a pointer press caused', () => {
    const { keys, revealed } = harness(3);
    keys.onPointerDown();
    keys.onFocus();
    expect(keys.activeIndex.value).toBe(0);
    expect(revealed).toEqual([]);
    expect(keys.focused.value).toBe(true);
    keys.onBlur();
    expect(keys.focused.value).toBe(false);
  });

  it('does nothing in an empty list', () => {
    const { keys, picked, press } = harness(0);
    keys.onFocus();
    press('ArrowDown');
    press('Enter');
    expect(keys.activeIndex.value).toBe(-1);
    expect(picked).toEqual([]);
  });
});
