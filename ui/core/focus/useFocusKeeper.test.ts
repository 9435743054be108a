import { mount } from '@vue/test-utils';
import { defineComponent, h, nextTick, ref } from 'vue';
import { afterEach, describe, expect, it } from 'vitest';
import { useFocusKeeper } from './useFocusKeeper';

// A box with a heading (the fallback) and a button that can be taken away, beside an
// outside button.
const Box = defineComponent({
  setup() {
    const box = ref<HTMLElement | null>(null);
    const heading = ref<HTMLElement | null>(null);
    const shown = ref(true);
    useFocusKeeper(box, () => heading.value);
    return () =>
      h('div', [
        h('section', { ref: box }, [
          h('h2', { ref: heading, tabindex: -1, id: 'heading' }, 'Title'),
          shown.value ? h('button', { id: 'inside', onClick: () => (shown.value = false) }) : null,
          h('button', { id: 'other-inside' }),
        ]),
        h('button', { id: 'outside' }),
      ]);
  },
});

const settle = async () => {
  await nextTick();
  await new Promise((resolve) => setTimeout(resolve, 0));
};
const byId = (id: string) => document.getElementById(id) as HTMLElement;

describe('useFocusKeeper', () => {
  let wrapper: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    wrapper?.unmount();
    wrapper = null;
  });

  it('gives focus to the fallback when the focused element is taken away', async () => {
    wrapper = mount(Box, { attachTo: document.body });
    byId('inside').focus();
    byId('inside').click();
    await settle();
    expect(document.getElementById('inside')).toBeNull();
    expect(document.activeElement?.id).toBe('heading');
  });

  it('leaves focus alone once it has moved out of the box', async () => {
    wrapper = mount(Box, { attachTo: document.body });
    byId('inside').focus();
    byId('outside').focus();
    byId('inside').click();
    await settle();
    expect(document.activeElement?.id).toBe('outside');
  });

  it('does nothing while the focused element stays', async () => {
    wrapper = mount(Box, { attachTo: document.body });
    byId('other-inside').focus();
    byId('inside').click();
    await settle();
    expect(document.activeElement?.id).toBe('other-inside');
  });
});
