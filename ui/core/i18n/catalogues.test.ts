import { describe, expect, it } from 'vitest';
import { REQUIRED_LOCALES, isPlainObject, type MessageTree, type MessageValue } from './registry';

// The raw catalogue files, before any merge.
const files = import.meta.glob<{ meta: Record<string, unknown>; messages: MessageTree }>(
  '../../locales/*.json',
  { eager: true, import: 'default' },
);
const byCode = new Map(Object.values(files).map((file) => [file.meta.code as string, file]));

/** Every key of the catalogue, grouped by the path before the last dot. */
const KEY_GROUPS: [string, string][] = [
  ['common', 'yes, no, loading, bootstrapFatal'],
  [
    'nav',
    'dashboard, leads, settings, help, sidebarLabel, collapseSidebar, expandSidebar, sidebarToggle',
  ],
  ['shell.badge', 'green, yellow, red'],
  ['shell.statusLine.free', 'green, yellow, red'],
  ['shell.statusLine.premium', 'green, yellow, red'],
  ['shell.conn', 'separator, plugins, session, sessionOut'],
  [
    'dashboard',
    'pageTitle, lead, widgetLeadsPreviewTitle, widgetLeadsPreviewSeeAll, widgetLeadsPreviewEmpty, widgetLeadsTotalTitleFree, widgetLeadsTotalTitlePremium, widgetLeadsTotalHint, chartLeadsByStatusTitle, chartLeadsByStatusDataset, chartLeadsCreatedLinesTitle, chartLeadsCreatedLinesSub, loadFailed, retry',
  ],
  ['dashboard.grid', 'help, handle, position'],
  ['home', 'title, mode'],
  ['home.modeValues', 'local_free, cloud_premium'],
  ['leads', 'title, pageIntro, browserPreview, localDbError, empty, deleteConfirm'],
  ['leads.col', 'name, email, phone, status, visibility, updated, nextFollowup'],
  [
    'leads.filter',
    'all, status, visibility, search, showOnly, quickAll, quickB2c, quickB2b, quickEmail, quickPhone, quickFollowupToday',
  ],
  ['leads.profile', 'b2b, b2c, simple'],
  ['leads.followupChannel', 'email, phone, sms, teams, meeting, linkedin, other'],
  [
    'leads.detail',
    'title, none, contactPerson, linkedCompany, id, actions, actionRunning, cloudUpdateFailed',
  ],
  ['leads.history.type', 'lead_created, lead_updated, profile_changed, merged, followup_done'],
  ['leads.form', 'newLead, edit, save, cancel, saving, firstName, lastName'],
  ['leads.form.errors', 'email, required, generic'],
  ['leads.form.saveErrors', 'no_local_db, save_failed, not_found'],
  [
    'leads.form.v2',
    'profile, optionB2c, optionB2b, primaryContact, primaryContactPlaceholder, companyName, companyNamePlaceholder, leadSource, disqualification, nextFollowup, expectedClose, expectedValue, gdprConsent, currency',
  ],
  ['leads.status', 'open, qualified, won, lost, archived, blocked'],
  ['leads.visibility', 'private, team'],
  [
    'leads.premium',
    'deleteLead, deletingLead, historyTitle, followupsTitle, followupChannel, followupDueDate, addFollowup',
  ],
  [
    'leads.premium.localUi',
    'tableHintHistory, tableHintFollowups, historyColType, historyColText, historyColTime, fuColChannel, fuColDue, iconColumnAria, titleB2b, titleB2c, convertToB2c, convertToB2b, legacyTitle, legacyBody, convertB2cCta, convertB2bCta, deferReadOnly, convertClearConfirm, detailPrimaryContact, detailPrimaryContactUnknown, detailLeadSource, detailDisqualification, detailNextFollowup, detailExpectedClose, detailExpectedValue, followupPipelineChannel',
  ],
  [
    'leads.premium.errors',
    'missing_api_base, missing_session, network_error, invalid_response, request_failed, unauthorized, forbidden_tenant, not_found, invalid_amount, invalid_currency, missing_required_fields, b2b_company_requires_session, missing_disqualification_reason, gdpr_required_followup, gdpr_required_save, invalid_followup_channel',
  ],
  [
    'settings',
    'title, lead, tablistAriaLabel, sectionLocale, localeHint, languageLabel, formatModeLabel, formatModeSystem, formatModeApp, formatModeCustom, customLocaleLabel, localeEffective, localePreview, sectionLeadDefaults, leadDefaultsHint, leadDefaultsFollowupBusinessDays, leadDefaultsFollowupMonthsClosed, leadDefaultsQualifiedExpectedValue, leadDefaultsFollowupListHideOlderDays, leadDefaultsFollowupListHideOlderDaysHint, sectionA11y, a11yThemeLabel, a11yThemeDark, a11yThemeLight, a11yHint, a11yPaletteLabel, a11yTextScaleLabel, a11yPaletteDefault, a11yPaletteHighContrast, a11yPaletteDeuteranopia, a11yPaletteProtanopia, a11yPaletteTritanopia, a11yTextNormal, a11yTextLarge, a11yTextXLarge, sectionFlags, colFeature, colOn, colDefault, reset, removeAllOverrides, sectionPremium, sectionAiSettings, premiumHint, premiumEmail, premiumTenantId, premiumRequestCode, premiumCodeLabel, premiumCodeDev, premiumVerify, premiumLogout, premiumTestConnection, premiumConnected, premiumTenantLine, premiumPinging, premiumPingOk, sectionAiRemote, storageError, dismissStorageError, hintAiRemote, sectionAiLocal, hintAiLocal, clearAiFields, sectionFactoryReset, factoryResetHint, factoryResetButton, factoryResetConfirm, factoryResetFailed, factoryResetWorking',
  ],
  [
    'settings.premiumErrors',
    'generic, missing_api_base, session_incomplete, invalidEmail, invalidTenant, invalidCode, network_error, invalid_response, request_failed, verify_failed, ping_failed, code_not_found, unauthorized',
  ],
  ['settings.featureFlagLabels', 'premium, ai'],
  [
    'settings.aiFieldLabels',
    'openai_api_key, claude_api_key, grok_api_key, hf_token, ollama_host, ollama_model',
  ],
  [
    'updater',
    'sectionTitle, sectionLead, checkButton, checking, downloadProgress, offerTitle, offerBody, offerDownload, offerSkip, offerLater, installTitle, installBody, installing, installNow, installLater, deferredInstallLead, errorGeneric, dismissError, toastClose, toastCloseKeepWorking, tabLabel',
  ],
  [
    'help',
    'pageTitle, lead, sectionContact, sectionFaq, contactEmailLabel, openHelpWebsite, contactUnavailable, licensesAccordionSummary, licensesLead, licensesLoading, licensesEmpty, licensesEcoWeb, licensesEcoNative, licensesVersionField, licensesOpenHomepage, licensesDetailsSummary, licensesMissingFullText, licensesGroupPackageCount, licensesGroupPackageCountOne, faqItems',
  ],
  ['help.licensesError', 'fetch_failed, invalid_json'],
  [
    'leadTransfer.fields',
    'id, firstName, lastName, fullName, email, phone, status, visibility, leadProfile, companyName, leadSource, disqualificationReason, expectedValue, expectedValueCurrency, expectedCloseDate, nextFollowupDueAt, gdprConsentAt, createdAt, updatedAt',
  ],
  [
    'leadImport',
    'open, title, intro, chooseFile, chooserTitle, filterName, fileLine, mappingTitle, mappingHint, columnHeader, sampleHeader, fieldHeader, unmapped, unnamedColumn, profileLabel, profileB2c, profileB2b, duplicatesLabel, duplicatesSkip, duplicatesUpdate, consumerCompanyHint, previewTitle, previewHint, summary, heldNote, heldNoteOne, lineHeader, nameHeader, outcomeHeader, held, showRefused, start, startOne, nothingToImport, planning, progress, progressLabel, cancel, close, back, resultDone, resultCancelled, resultFailed, historyTitle, historyEmpty, historyLine, undo, undoLabel, undoConfirm, undoChanged, undoChangedOne, undoDone, undoDoneOne, undoFailed',
  ],
  ['leadImport.delimiters', 'comma, semicolon, tab, bar'],
  ['leadImport.outcome', 'create, update, skip, refuse'],
  ['leadImport.skipReasons', 'duplicate_existing, duplicate_in_file, empty_row'],
  ['leadImport.matchedBy', 'email, phone'],
  [
    'leadImport.reasons',
    'missing_name, invalid_email, too_long, invalid_status, invalid_visibility, invalid_profile, invalid_date, invalid_amount, invalid_currency, company_required, lost_without_reason, ambiguous_match',
  ],
  ['leadImport.state', 'running, done, cancelled, failed, undone'],
  ['leadImport.errors', 'empty, noRows, notCsv, tooLarge, generic'],
  ['leadImport.encoding', 'utf-8, windows-1252'],
  [
    'leadExport',
    'open, title, scopeLabel, scopeFiltered, scopeAll, headerLabel, headerLabels, headerFields, delimiterLabel, delimiterComma, delimiterSemicolon, delimiterTab, start, chooserTitle, filterName, working, done, doneOne, failed, close',
  ],
  [
    'backup',
    'sectionTitle, hint, backupNow, chooseFolderTitle, working, done, autoLabel, autoHint, restore, restoreChooserTitle, filterName, restoreConfirm, restoring, restored',
  ],
  [
    'backup.errors',
    'notDatabase, foreign, newer, damaged, diskFull, inUse, missing, generic, refused, tooLarge, tooSlow',
  ],
  ['chosenFiles', 'replaced, tooWide, tooMuchText, badBytes, badBytesOne, reading'],
  ['leadTools', 'nav, duplicates, recentlyDeleted'],
  [
    'recentlyDeleted',
    'title, intro, back, empty, deletedAt, purgeAt, actions, restore, restoreNamed, deleteForGood, deleteForGoodNamed, deleteForGoodConfirm, restored, deleted, pages, previous, next, pageOf',
  ],
  ['recentlyDeleted.errors', 'LEAD_NOT_FOUND, LEAD_ALREADY_LIVE, NO_LOCAL_DB'],
  [
    'duplicates',
    'title, intro, searchAgain, searching, progress, none, found, more, compare, merged, undone, undo',
  ],
  ['duplicates.reason', 'email, phone, name'],
  [
    'duplicates.fields',
    'name, email, phone, status, visibility, leadProfile, company, primaryContactId, leadSource, disqualificationReason, nextFollowupDueAt, expectedCloseDate, expectedValue, gdprConsentAt',
  ],
  ['duplicates.merge', 'title, hint, field, keep, updated, differs, held, submit, merging'],
  [
    'duplicates.errors',
    'LEAD_NOT_FOUND, MERGE_NOT_UNDOABLE, MERGE_NOT_FOUND, NOTHING_TO_MERGE, NO_LOCAL_DB',
  ],
  ['pipeline', 'nav, title, intro, boardLabel, showMore'],
  ['pipeline.column', 'count, sumsLabel, empty, loadingMore, dropHere'],
  ['pipeline.card', 'followup, overdueFollowup, stale, staleTitle, keys'],
  ['pipeline.announce', 'moved, held, failed, edge'],
  ['pipeline.notice', 'held, blockedTarget, failed, openLead, dismiss'],
  ['pipeline.lost', 'title, body, reason, confirm, cancel'],
  ['pipeline.detail', 'close'],
  ['pipeline.settings', 'staleDays, staleDaysHint'],
  [
    'reminders',
    'summaryTitle, summaryTitleOne, summaryBody, dueTitle, dueBody, openLead, openAgenda, settingLabel, settingHint',
  ],
  [
    'agenda',
    'title, hint, add, remove, empty, today, overdueSince, done, doneLabel, doneFor, nextFollowup, schedule, skip, proposalsLabel, more, export, exportTitle, exportFilter, eventSummary, calendarName, exported, exportedOne, exportFailed',
  ],
  [
    'palette',
    'title, inputLabel, placeholder, commands, leads, noResults, hint, cmdNewLead, cmdDashboard, cmdLeads, cmdPipeline, cmdSettings, cmdImport, cmdExport, cmdBackup, cmdTheme, shortcutsTitle, close, scPalette, scNewLead, scSearch, scHelp, scEscape, scFieldsHint',
  ],
];

const SECTION_SIZES: Record<string, number> = {
  common: 4,
  nav: 8,
  shell: 13,
  home: 4,
  dashboard: 17,
  leads: 131,
  settings: 90,
  updater: 21,
  help: 22,
  leadTransfer: 19,
  leadImport: 91,
  leadExport: 20,
  backup: 25,
  chosenFiles: 6,
  leadTools: 3,
  recentlyDeleted: 21,
  duplicates: 43,
  pipeline: 32,
  reminders: 9,
  agenda: 23,
  palette: 24,
};

const PLACEHOLDER_NAMES = new Set([
  'percent',
  'reason',
  'by',
  'channel',
  'code',
  'column',
  'copy',
  'count',
  'create',
  'created',
  'date',
  'days',
  'delimiter',
  'done',
  'email',
  'encoding',
  'error',
  'field',
  'fields',
  'height',
  'leads',
  'limit',
  'line',
  'locale',
  'message',
  'n',
  'name',
  'on',
  'page',
  'pages',
  'percent',
  'read',
  'query',
  'refuse',
  'refused',
  'row',
  'rows',
  'sample',
  'size',
  'shown',
  'skip',
  'skipped',
  'state',
  'status',
  'tenantId',
  'total',
  'update',
  'updated',
  'url',
  'version',
  'when',
  'widget',
  'width',
]);

const EXPECTED_META = {
  en: ['English', 'English', 'EN', 'en'],
  nb: ['Norsk bokmål', 'Norwegian Bokmal', 'NO', 'nb'],
  de: ['Deutsch', 'German', 'DE', 'de'],
  fr: ['Français', 'French', 'FR', 'fr'],
  es: ['Español', 'Spanish', 'ES', 'es'],
  it: ['Italiano', 'Italian', 'IT', 'it'],
  zh: ['简体中文', 'Chinese (Simplified)', 'ZH', 'zh-Hans'],
};

/** Leaves of a message tree by dotted key (lists are leaves). */
function leaves(tree: MessageTree, prefix = ''): Map<string, MessageValue> {
  const out = new Map<string, MessageValue>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (isPlainObject(value)) {
      for (const [k, v] of leaves(value, key)) out.set(k, v);
    } else {
      out.set(key, value);
    }
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g)].map((m) => m[1]).sort();
}

/** Texts of a leaf: the text itself, or every member text of a list of records. */
function texts(value: MessageValue): string[] {
  if (typeof value === 'string') return [value];
  if (Array.isArray(value)) {
    return value.flatMap((item) =>
      isPlainObject(item) ? Object.values(item).filter((v) => typeof v === 'string') : [],
    ) as string[];
  }
  return [];
}

const english = leaves(byCode.get('en')!.messages);

describe('message catalogues', () => {
  it('ship exactly the required languages with their language records', () => {
    expect([...byCode.keys()].sort()).toEqual([...REQUIRED_LOCALES].sort());
    for (const [code, [nativeName, englishName, label, bcp47]] of Object.entries(EXPECTED_META)) {
      expect(byCode.get(code)!.meta).toEqual({ code, nativeName, englishName, label, bcp47 });
    }
  });

  it('English holds exactly the listed keys', () => {
    const listed = KEY_GROUPS.flatMap(([group, names]) =>
      names.split(', ').map((name) => `${group}.${name}`),
    );
    expect(new Set(listed).size).toBe(listed.length);
    expect([...english.keys()].sort()).toEqual([...listed].sort());
    const sizes: Record<string, number> = {};
    for (const key of english.keys()) {
      const section = key.split('.')[0];
      sizes[section] = (sizes[section] ?? 0) + 1;
    }
    expect(sizes).toEqual(SECTION_SIZES);
  });

  it('English texts use only the known placeholder names', () => {
    for (const [key, value] of english) {
      for (const name of texts(value).flatMap(placeholders)) {
        expect(PLACEHOLDER_NAMES.has(name), `${key}: {${name}}`).toBe(true);
      }
    }
  });

  it.each(REQUIRED_LOCALES.filter((code) => code !== 'en'))(
    '%s has the keys and placeholders of English',
    (code) => {
      const own = leaves(byCode.get(code)!.messages);
      expect([...own.keys()].sort()).toEqual([...english.keys()].sort());
      for (const [key, englishValue] of english) {
        const value = own.get(key)!;
        if (typeof englishValue === 'string') {
          expect(typeof value, key).toBe('string');
          expect((value as string).trim(), key).not.toBe('');
          expect(placeholders(value as string), key).toEqual(placeholders(englishValue));
        }
      }
    },
  );

  it.each([...REQUIRED_LOCALES])('%s has the seven FAQ records', (code) => {
    const items = byCode.get(code)!.messages.help;
    const faq = isPlainObject(items) ? items.faqItems : undefined;
    expect(Array.isArray(faq)).toBe(true);
    expect(faq).toHaveLength(7);
    for (const item of faq as MessageValue[]) {
      expect(isPlainObject(item)).toBe(true);
      const { q, a } = item as MessageTree;
      expect(Object.keys(item as MessageTree).sort()).toEqual(['a', 'q']);
      expect(typeof q === 'string' && q.trim() !== '').toBe(true);
      expect(typeof a === 'string' && a.trim() !== '').toBe(true);
    }
  });
});
