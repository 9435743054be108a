// What plugins contribute to the selected lead's detail: toolbar actions (one running at a
// time, its error kept for the lead it ran for), detail tabs, and the hooks run after a save.
import { computed, ref, watch, type Ref } from 'vue';
import {
  pluginHost,
  type Contributed,
  type PluginDetailTab,
  type PluginLeadContext,
  type PluginToolbarAction,
} from '@/core/plugins';
import { useAuthSessionStore } from '@/core/session';
import type { Lead, LeadProfile, LeadStatus } from '../leadModel';

function pluginProfile(profile: LeadProfile): PluginLeadContext['lead']['leadProfile'] {
  return profile === 'b2b' || profile === 'simple' ? profile : 'b2c';
}

export function useLeadPluginActions(selectedLead: Ref<Lead | null>) {
  const auth = useAuthSessionStore();
  const pluginActionError = ref<string | null>(null);
  /** `pluginId:id` of the toolbar action that is running, if any. */
  const runningAction = ref<string | null>(null);

  const pluginContext = computed<PluginLeadContext | null>(() => {
    const lead = selectedLead.value;
    if (!lead) return null;
    const context: PluginLeadContext = {
      lead: { id: lead.id, leadProfile: pluginProfile(lead.leadProfile), status: lead.status },
    };
    if (auth.tenantId) context.tenantId = auth.tenantId;
    return context;
  });
  const toolbarActions = ref<Contributed<PluginToolbarAction>[]>([]);
  const detailTabs = ref<Contributed<PluginDetailTab>[]>([]);

  watch(
    pluginContext,
    (context) => {
      toolbarActions.value = context ? pluginHost.getToolbarActions(context) : [];
      detailTabs.value = context ? pluginHost.getLeadDetailTabs(context) : [];
    },
    { immediate: true },
  );

  const actionKey = (action: Contributed<PluginToolbarAction>) => `${action.pluginId}:${action.id}`;

  async function runAction(action: Contributed<PluginToolbarAction>): Promise<void> {
    const context = pluginContext.value;
    if (!context || runningAction.value !== null) return;
    const leadId = context.lead.id;
    pluginActionError.value = null;
    runningAction.value = actionKey(action);
    try {
      const result = await pluginHost.runToolbarAction(action, context);
      // The answer belongs to the lead it ran for; another selection has its own state.
      if (!result.ok && selectedLead.value?.id === leadId) pluginActionError.value = result.error;
    } finally {
      runningAction.value = null;
    }
  }

  // Post-save hooks run one save after the other, each awaited, without holding up the form.
  let postSaveQueue: Promise<void> = Promise.resolve();
  function runPostSaveHooks(
    saveMode: 'create' | 'edit',
    lead: { id: string; leadProfile: LeadProfile; status: LeadStatus },
  ): Promise<void> {
    const context = {
      mode: saveMode,
      lead: { id: lead.id, leadProfile: pluginProfile(lead.leadProfile), status: lead.status },
      ...(auth.tenantId ? { tenantId: auth.tenantId } : {}),
    };
    postSaveQueue = postSaveQueue.then(() => pluginHost.runPostSaveHooks(context));
    return postSaveQueue;
  }

  return {
    pluginActionError,
    runningAction,
    toolbarActions,
    detailTabs,
    actionKey,
    runAction,
    runPostSaveHooks,
  };
}
