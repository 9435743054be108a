// The detail column's state and operations: browse, create, edit, save, delete, profile
// conversion, plugin actions and post-save hooks, and the history and follow-up sections.
import { computed, reactive, ref, watch } from 'vue';
import { getApiBaseUrl } from '@/core/config';
import { useFeatureFlagsStore } from '@/core/flags';
import { rawMessage, t } from '@/core/i18n';
import {
  pluginHost,
  type Contributed,
  type PluginDetailTab,
  type PluginLeadContext,
  type PluginToolbarAction,
} from '@/core/plugins';
import { useAuthSessionStore } from '@/core/session';
import {
  CONVERT_TO_CONSUMER_PATCH,
  createCloudCompany,
  fetchCloudCompany,
  updateCloudLead,
  upsertLocalLeadFromCloud,
} from '../cloud';
import { createLeadDetailState } from '../leadDetailLoader';
import {
  nowIso,
  validateLeadForm,
  type Lead,
  type LeadFormValues,
  type LeadProfile,
  type LeadStatus,
} from '../leadModel';
import { convertLeadProfile, previewProfileConversion } from '../leadRepository';
import { useLeadUiDefaultsStore } from '../leadUiDefaults';
import { useLocalLeadsStore } from '../localLeads';
import {
  applyContactChoice,
  applyProfileChoice,
  applyStatusChoice,
  buildLeadRecord,
  companyNameForSave,
  emptyEditorForm,
  fieldErrorsOf,
  formFromLead,
  type EditorMode,
  type FieldErrorKey,
} from './leadForm';

/** A catalogue key shown translated, or a raw text (an error code, a message) shown as is. */
export function messageText(keyOrText: string): string {
  return rawMessage(keyOrText) !== undefined ? t(keyOrText) : keyOrText;
}

/** The catalogue key of a cloud error code when there is one, else the code. */
export function cloudErrorText(code: string): string {
  const key = `leads.premium.errors.${code}`;
  return rawMessage(key) !== undefined ? key : code;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function pluginProfile(profile: LeadProfile): PluginLeadContext['lead']['leadProfile'] {
  return profile === 'b2b' || profile === 'simple' ? profile : 'b2c';
}

export type FieldErrors = Partial<Record<keyof LeadFormValues, FieldErrorKey>>;

export function useLeadEditor(companyNameCache: Map<string, string>) {
  const leads = useLocalLeadsStore();
  const defaults = useLeadUiDefaultsStore();
  const auth = useAuthSessionStore();
  const flags = useFeatureFlagsStore();

  const premiumShown = computed(() => flags.showPremiumProductUi);
  const signedIn = computed(() => !!auth.token && !!auth.tenantId);
  const selectedLead = computed<Lead | null>(() => leads.selectedLead ?? null);

  const mode = ref<EditorMode>('browse');
  const form = reactive(emptyEditorForm());
  const fieldErrors = ref<FieldErrors>({});
  const companyNameError = ref<string | null>(null);
  const disqualificationError = ref<string | null>(null);
  const saving = ref(false);
  const deleting = ref(false);
  const converting = ref(false);
  const legacyDeferred = ref(false);
  const pluginActionError = ref<string | null>(null);
  /** `pluginId:id` of the toolbar action that is running, if any. */
  const runningAction = ref<string | null>(null);
  /** A failed cloud update after a conversion to consumer: the local conversion stands. */
  const cloudUpdateError = ref<string | null>(null);
  /** Bumped when the form is left or restarted, so late company look-ups are dropped. */
  let formGeneration = 0;

  const detail = createLeadDetailState({
    selectedLead: () => selectedLead.value,
    hideDays: () => defaults.followupListHideDueOlderThanDays,
    leadById: (id) => leads.leadById(id),
    reloadLead: (id) => leads.reloadLead(id),
  });

  // -------------------------------------------------------------------------------------------
  // Plugins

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

  // -------------------------------------------------------------------------------------------
  // Form

  function clearFormErrors(): void {
    fieldErrors.value = {};
    companyNameError.value = null;
    disqualificationError.value = null;
  }

  function leaveForm(): void {
    formGeneration += 1;
    mode.value = 'browse';
    Object.assign(form, emptyEditorForm());
    clearFormErrors();
    leads.clearSaveError();
  }

  /** A row of the table was clicked: browse that lead, dropping any unsaved input. */
  function browse(id?: string | null): void {
    pluginActionError.value = null;
    cloudUpdateError.value = null;
    leaveForm();
    legacyDeferred.value = false;
    if (id !== undefined) leads.selectLead(id);
  }

  function applyStatusSuggestion(status: LeadStatus): void {
    applyStatusChoice(
      form,
      status,
      defaults.suggestNextFollowup(status),
      defaults.qualifiedExpectedValueMajor,
    );
  }

  /** "New lead": an empty form with the suggested follow-up for "open". */
  function startCreate(): void {
    leads.clearSaveError();
    pluginActionError.value = null;
    cloudUpdateError.value = null;
    leaveForm();
    leads.selectLead(null);
    mode.value = 'create';
    applyStatusSuggestion(form.values.status);
  }

  function hasContactPerson(lead: Lead): boolean {
    const id = (lead.primaryContactId ?? '').trim();
    return id !== '' && !!leads.leadById(id);
  }

  function rememberCompanyName(id: string, name: string): void {
    const trimmedId = id.trim();
    const trimmedName = name.trim();
    if (trimmedId !== '' && trimmedName !== '') companyNameCache.set(trimmedId, trimmedName);
  }

  function startEdit(): void {
    const lead = selectedLead.value;
    if (!lead) return;
    clearFormErrors();
    formGeneration += 1;
    const generation = formGeneration;
    mode.value = 'edit';
    Object.assign(form, formFromLead(lead, hasContactPerson(lead)));
    const companyId = (lead.companyId ?? '').trim();
    if (companyId === '' || !signedIn.value) return;
    void fetchCloudCompany(getApiBaseUrl(), auth.token ?? '', auth.tenantId ?? '', companyId).then(
      (result) => {
        if (!result.ok) return;
        rememberCompanyName(result.data.id || companyId, result.data.name);
        if (generation === formGeneration && mode.value === 'edit') {
          form.resolvedCompanyName = result.data.name;
        }
      },
    );
  }

  function cancel(): void {
    const wasCreate = mode.value === 'create';
    leaveForm();
    if (wasCreate) leads.selectLead(null);
  }

  function chooseStatus(status: LeadStatus): void {
    form.values.status = status;
    applyStatusSuggestion(status);
  }

  function chooseProfile(profile: 'b2c' | 'b2b'): void {
    form.profile = profile;
    applyProfileChoice(form);
  }

  function chooseContact(id: string): void {
    form.primaryContactId = id;
    applyContactChoice(form);
  }

  const showConsent = computed(() => {
    if (mode.value === 'create') return form.profile === 'b2c';
    if (mode.value === 'edit')
      return !!selectedLead.value && selectedLead.value.leadProfile !== 'b2b';
    return false;
  });

  /**
   * Submits the form. Resolves to the first field that refused the input (for focus), or
   * null when the save went through or failed as a whole.
   */
  async function save(): Promise<string | null> {
    if (saving.value) return null;
    clearFormErrors();
    const business = form.profile === 'b2b';
    const validation = validateLeadForm({ ...form.values }, business);
    if (!validation.ok) {
      fieldErrors.value = fieldErrorsOf(validation.issues);
      return validation.issues[0]?.field ?? null;
    }
    if (form.values.status === 'lost' && form.disqualificationReason.trim() === '') {
      disqualificationError.value = 'leads.form.errors.required';
      return 'disqualificationReason';
    }
    const saveMode = mode.value;
    if (saveMode !== 'create' && saveMode !== 'edit') return null;
    leads.clearSaveError();
    saving.value = true;
    try {
      if (business && form.companyId.trim() === '') {
        const name = companyNameForSave(form, validation.values);
        if (name === '') {
          companyNameError.value = 'leads.form.errors.required';
          return 'companyName';
        }
        const baseUrl = getApiBaseUrl();
        if (!signedIn.value || baseUrl === '') {
          form.companyId = crypto.randomUUID();
          form.resolvedCompanyName = name;
          companyNameCache.set(form.companyId, name);
        } else {
          const created = await createCloudCompany(
            baseUrl,
            auth.token ?? '',
            auth.tenantId ?? '',
            name,
          );
          if (!created.ok) {
            companyNameError.value = cloudErrorText(created.error);
            return 'companyName';
          }
          form.companyId = created.data.id;
          form.resolvedCompanyName = created.data.name;
          rememberCompanyName(created.data.id, created.data.name);
        }
      }
      const stored = selectedLead.value;
      const record = buildLeadRecord(form, validation.values, {
        mode: saveMode,
        stored: saveMode === 'edit' ? stored : null,
        premiumShown: premiumShown.value,
        now: nowIso(),
      });
      if (saveMode === 'create') {
        const created = await leads.createLead(record);
        if (!created) return null;
        void runPostSaveHooks('create', created);
        leaveForm();
        return null;
      }
      if (!stored) return null;
      const ok = await leads.saveLead(stored.id, record);
      if (!ok) return null;
      void runPostSaveHooks('edit', {
        id: stored.id,
        leadProfile: record.leadProfile ?? stored.leadProfile,
        status: record.status,
      });
      leaveForm();
      await detail.loadLeadDetail();
      return null;
    } finally {
      saving.value = false;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Delete and convert

  async function remove(): Promise<void> {
    const lead = selectedLead.value;
    if (!lead || deleting.value) return;
    if (!window.confirm(t('leads.deleteConfirm'))) return;
    deleting.value = true;
    detail.detailError.value = null;
    try {
      if (await leads.removeLead(lead.id)) {
        leaveForm();
        detail.clearLists();
      }
    } finally {
      deleting.value = false;
    }
  }

  async function convert(target: 'b2c' | 'b2b'): Promise<void> {
    const lead = selectedLead.value;
    if (!lead || converting.value) return;
    const { fieldsToBeCleared } = previewProfileConversion(lead, target);
    let confirmClear = false;
    if (fieldsToBeCleared.length > 0) {
      const question = t('leads.premium.localUi.convertClearConfirm', {
        fields: fieldsToBeCleared.join(', '),
      });
      if (!window.confirm(question)) return;
      confirmClear = true;
    }
    detail.detailError.value = null;
    cloudUpdateError.value = null;
    converting.value = true;
    try {
      await convertLeadProfile(lead.id, target, confirmClear);
      const baseUrl = getApiBaseUrl();
      if (target === 'b2c' && premiumShown.value && signedIn.value && baseUrl !== '') {
        const result = await updateCloudLead(
          baseUrl,
          auth.token ?? '',
          auth.tenantId ?? '',
          lead.id,
          { ...CONVERT_TO_CONSUMER_PATCH },
        );
        if (result.ok) await upsertLocalLeadFromCloud(result.row);
        else cloudUpdateError.value = cloudErrorText(result.error);
      }
    } catch (failure) {
      detail.detailError.value = failureText(failure);
      // The list shows whatever was converted before the failure.
      await leads.refresh();
      return;
    } finally {
      converting.value = false;
    }
    await leads.refresh();
    await detail.loadLeadDetail();
    if (selectedLead.value?.id === lead.id) startEdit();
  }

  // -------------------------------------------------------------------------------------------
  // Loading the detail

  watch(
    () => [leads.selectedId, defaults.followupListHideDueOlderThanDays] as const,
    ([id, hide], previous) => {
      const hideChanged = previous !== undefined && previous[1] !== hide;
      if (previous !== undefined && previous[0] === id && hideChanged && !id) return;
      void detail.loadLeadDetail();
    },
    { immediate: true },
  );

  return {
    leads,
    premiumShown,
    selectedLead,
    mode,
    form,
    fieldErrors,
    companyNameError,
    disqualificationError,
    saving,
    deleting,
    converting,
    legacyDeferred,
    pluginActionError,
    cloudUpdateError,
    runningAction,
    toolbarActions,
    detailTabs,
    detail,
    showConsent,
    actionKey,
    runAction,
    browse,
    startCreate,
    startEdit,
    cancel,
    chooseStatus,
    chooseProfile,
    chooseContact,
    save,
    remove,
    convert,
  };
}

export type LeadEditor = ReturnType<typeof useLeadEditor>;
