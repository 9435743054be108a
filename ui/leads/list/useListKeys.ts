// Keyboard handling of a list that is one tab stop: arrow keys, Page Up/Down, Home and End
// move the active row, Enter or Space picks it. The active row starts at the selected one.
import { ref } from 'vue';

export interface ListKeysOptions {
  count: () => number;
  /** Position of the selected row, or -1 when it is not known. */
  selectedIndex: () => number;
  /** Rows a Page Up or Page Down moves by. */
  pageRows: () => number;
  reveal: (index: number) => void;
  pick: (index: number) => void;
}

/** The active row after a key, or null when the key does not move or pick. */
export function nextActiveIndex(
  key: string,
  current: number,
  count: number,
  page: number,
): number | 'pick' | null {
  switch (key) {
    case 'ArrowDown':
      return current + 1;
    case 'ArrowUp':
      return current < 0 ? 0 : current - 1;
    case 'PageDown':
      return current + page;
    case 'PageUp':
      return current - page;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'Enter':
    case ' ':
      return 'pick';
    default:
      return null;
  }
}

export function useListKeys(options: ListKeysOptions) {
  const activeIndex = ref(-1);
  const focused = ref(false);
  // A pointer press focuses the list before its click. The click picks the row, so that
  // focus must not scroll the last active row back into view: the press would then end on
  // another row and the click would be lost.
  let focusByPointer = false;

  function moveTo(index: number): void {
    const total = options.count();
    if (total === 0) return;
    activeIndex.value = Math.min(total - 1, Math.max(0, index));
    options.reveal(activeIndex.value);
  }

  function onKeydown(event: KeyboardEvent): void {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const current = activeIndex.value < 0 ? -1 : activeIndex.value;
    const next = nextActiveIndex(event.key, current, options.count(), options.pageRows());
    if (next === null) return;
    if (next === 'pick') {
      if (current >= 0 && current < options.count()) options.pick(current);
    } else {
      moveTo(next);
    }
    event.preventDefault();
  }

  function onFocus(): void {
    focused.value = true;
    const byPointer = focusByPointer;
    focusByPointer = false;
    const total = options.count();
    if (total === 0) return;
    if (activeIndex.value < 0 || activeIndex.value >= total) {
      const selected = options.selectedIndex();
      activeIndex.value = selected >= 0 ? selected : 0;
    }
    if (!byPointer) options.reveal(activeIndex.value);
  }

  function onBlur(): void {
    focused.value = false;
  }

  function onPointerDown(): void {
    focusByPointer = true;
  }

  function onPointerUp(): void {
    focusByPointer = false;
  }

  return { activeIndex, focused, onKeydown, onFocus, onBlur, onPointerDown, onPointerUp };
}
