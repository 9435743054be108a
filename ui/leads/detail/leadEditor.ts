// The detail column's state and operations: browse, create, edit, save, delete and profile
// conversion, with the history and follow-up sections. Plugin contributions and company
// names have their own modules.
import { computed, reactive, ref, watch } from 'vue';
import { errorMessage } from '@/core/errors';
import { useFeatureFlagsStore } from '@/core/flags';
import { rawMessage, t, tKnown } from '@/core/i18n';
import { CONVERT_TO_CONSUMER_PATCH, updateCloudLead, upsertLocalLeadFromCloud } from '../cloud';
import {
  cloudAccess,
  companyForSave,
  lookUpCompanyName,
  type CompanyNameCache,
} from '../companyNames';
import { createLeadDetailState } from '../leadDetailLoader';
import {
  nowIso,
  validateLeadForm,
  type Lead,
  type LeadFormValues,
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
  consentApplies,
  emptyEditorForm,
  fieldErrorsOf,
  formFromLead,
  type EditorMode,
  type FieldErrorKey,
} from './leadForm';
import { useLeadPluginActions } from './useLeadPluginActions';

/** The catalogue key of a cloud error code when there is one, else the code. */
export function cloudErrorText(code: string): string {
  const key = `leads.premium.errors.${code}`;
  return rawMessage(key) !== undefined ? key : code;
}

export type FieldErrors = Partial<Record<keyof LeadFormValues, FieldErrorKey>>;

export function useLeadEditor(companyNameCache: CompanyNameCache) {
  const leads = useLocalLeadsStore();
  const defaults = useLeadUiDefaultsStore();
  const flags = useFeatureFlagsStore();

  const premiumShown = computed(() => flags.showPremiumProductUi);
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
  const plugins = useLeadPluginActions(selectedLead);
  const { pluginActionError, runPostSaveHooks } = plugins;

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

  function startEdit(): void {
    const lead = selectedLead.value;
    if (!lead) return;
    clearFormErrors();
    formGeneration += 1;
    const generation = formGeneration;
    mode.value = 'edit';
    Object.assign(form, formFromLead(lead, hasContactPerson(lead)));
    void lookUpCompanyName(companyNameCache, lead.companyId ?? '').then((name) => {
      if (name !== null && generation === formGeneration && mode.value === 'edit') {
        form.resolvedCompanyName = name;
      }
    });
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

  const showConsent = computed(() => consentApplies(mode.value, form, selectedLead.value));

  /** The text of the last refused save, from the store's error code. */
  const saveErrorText = computed(() => {
    const code = leads.saveError;
    return code
      ? tKnown(`leads.form.saveErrors.${code}`, t('leads.form.saveErrors.save_failed'))
      : null;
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
        const company = await companyForSave(companyNameCache, name);
        if (!company.ok) {
          companyNameError.value = cloudErrorText(company.error);
          return 'companyName';
        }
        form.companyId = company.id;
        form.resolvedCompanyName = company.name;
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
      const access = cloudAccess();
      if (target === 'b2c' && premiumShown.value && access) {
        const result = await updateCloudLead(
          access.baseUrl,
          access.token,
          access.tenantId,
          lead.id,
          { ...CONVERT_TO_CONSUMER_PATCH },
        );
        if (result.ok) await upsertLocalLeadFromCloud(result.row);
        else cloudUpdateError.value = cloudErrorText(result.error);
      }
    } catch (failure) {
      detail.detailError.value = errorMessage(failure);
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
    cloudUpdateError,
    detail,
    showConsent,
    saveErrorText,
    ...plugins,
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
