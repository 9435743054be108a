// Opens a lead in the leads view from elsewhere (a notification, the agenda). The view's first
// refresh drops a selection that its list does not hold, so the lead is selected once the list
// has been read.
import { watch } from 'vue';
import type { Router } from 'vue-router';
import { useLocalLeadsStore } from '@/leads/localLeads';

const LIST_WAIT_MS = 10_000;

export async function openLeadInLeadsView(router: Router, id: string): Promise<void> {
  const store = useLocalLeadsStore();
  const listed = () => !store.loading && store.listRead;
  await router.push({ name: 'leads' });
  if (!listed()) {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(finish, LIST_WAIT_MS);
      const stop = watch([() => store.loading, () => store.listRead], () => {
        if (listed()) finish();
      });
      function finish(): void {
        clearTimeout(timer);
        stop();
        resolve();
      }
    });
  }
  store.selectLead(id);
}
