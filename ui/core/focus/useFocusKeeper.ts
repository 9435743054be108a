// Keeps keyboard focus in a part of the page when the element holding it is taken away: a
// button that hides itself, a view swapped for "…" while it reloads, a form that closes.
// Without this, focus falls back to the document and the next Tab starts again at the top.
import { onBeforeUnmount, onMounted, type Ref } from 'vue';

/**
 * Watches `container`; when the element that had focus inside it leaves the document and
 * nothing else has taken focus, `fallback()` gets it. Focus that moved elsewhere on purpose
 * (a click or Tab out of the container) is left alone.
 */
export function useFocusKeeper(
  container: Ref<HTMLElement | null>,
  fallback: () => HTMLElement | null | undefined,
): void {
  let holder: Element | null = null;

  const onFocusIn = (event: FocusEvent) => {
    holder = event.target instanceof Element ? event.target : null;
  };
  const onFocusOut = (event: FocusEvent) => {
    const next = event.relatedTarget;
    if (next instanceof Node && !container.value?.contains(next)) holder = null;
  };
  const observer =
    typeof MutationObserver === 'undefined'
      ? null
      : new MutationObserver(() => {
          if (!holder || holder.isConnected) return;
          holder = null;
          const active = document.activeElement;
          if (active && active !== document.body) return;
          fallback()?.focus();
        });

  onMounted(() => {
    const element = container.value;
    if (!element) return;
    element.addEventListener('focusin', onFocusIn);
    element.addEventListener('focusout', onFocusOut);
    observer?.observe(element, { childList: true, subtree: true });
  });
  onBeforeUnmount(() => {
    observer?.disconnect();
    container.value?.removeEventListener('focusin', onFocusIn);
    container.value?.removeEventListener('focusout', onFocusOut);
  });
}
