import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { LEAD_UI_DEFAULTS_STORAGE_KEY, useLeadUiDefaultsStore } from './leadUiDefaults';

function storeWith(stored: string | null) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem(LEAD_UI_DEFAULTS_STORAGE_KEY, stored);
  setActivePinia(createPinia());
  return useLeadUiDefaultsStore();
}

function values(store: ReturnType<typeof useLeadUiDefaultsStore>) {
  return [
    store.followupBusinessDaysOpenQualified,
    store.followupMonthsWonLost,
    store.qualifiedExpectedValueMajor,
    store.followupListHideDueOlderThanDays,
  ];
}

describe('leadUiDefaults loading', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['nothing stored', null, [3, 6, 0, 7]],
    ['empty text', '', [3, 6, 0, 7]],
    ['not JSON', '{oops', [3, 6, 0, 7]],
    ['JSON null', 'null', [3, 6, 0, 7]],
    ['JSON array', '[1,2]', [3, 6, 0, 7]],
    ['JSON number', '5', [3, 6, 0, 7]],
    ['weekdays 0', '{"followupBusinessDaysOpenQualified":0}', [1, 6, 0, 7]],
    ['weekdays 75', '{"followupBusinessDaysOpenQualified":75}', [60, 6, 0, 7]],
    ['weekdays 2.5', '{"followupBusinessDaysOpenQualified":2.5}', [3, 6, 0, 7]],
    ['months 0.4', '{"followupMonthsWonLost":0.4}', [3, 1, 0, 7]],
    ['hide -4', '{"followupListHideDueOlderThanDays":-4}', [3, 6, 0, 0]],
    ['hide 400', '{"followupListHideDueOlderThanDays":400}', [3, 6, 0, 365]],
    ['qualified -10', '{"qualifiedExpectedValueMajor":-10}', [3, 6, 0, 7]],
    ['qualified 12.75', '{"qualifiedExpectedValueMajor":12.75}', [3, 6, 12.75, 7]],
    ['qualified 1e20', '{"qualifiedExpectedValueMajor":1e20}', [3, 6, 1e15, 7]],
    ['text instead of a number', '{"followupMonthsWonLost":"12"}', [3, 6, 0, 7]],
    [
      'infinite values',
      '{"followupBusinessDaysOpenQualified":1e999,"followupMonthsWonLost":1e999,' +
        '"qualifiedExpectedValueMajor":1e999,"followupListHideDueOlderThanDays":1e999}',
      [1, 1, 0, 0],
    ],
    [
      'all four in range',
      '{"followupBusinessDaysOpenQualified":5,"followupMonthsWonLost":12,' +
        '"qualifiedExpectedValueMajor":2500,"followupListHideDueOlderThanDays":30}',
      [5, 12, 2500, 30],
    ],
  ])('%s', (_name, stored, expected) => {
    const store = storeWith(stored);
    expect(values(store)).toEqual(expected);
    // Loading writes nothing back.
    expect(localStorage.getItem(LEAD_UI_DEFAULTS_STORAGE_KEY)).toBe(stored);
  });
});

describe('the pipeline stale setting', () => {
  it.each([
    ['nothing stored', null, 14],
    ['off', '{"pipelineStaleAfterDays":0}', 0],
    ['negative', '{"pipelineStaleAfterDays":-3}', 0],
    ['rounded', '{"pipelineStaleAfterDays":7.5}', 8],
    ['above the bound', '{"pipelineStaleAfterDays":400}', 365],
    ['text', '{"pipelineStaleAfterDays":"30"}', 14],
  ])('%s', (_name, stored, expected) => {
    expect(storeWith(stored).pipelineStaleAfterDays).toBe(expected);
  });
});

describe('leadUiDefaults saving', () => {
  it('writes all four settings in order on every change, unbounded while running', () => {
    const store = storeWith(null);
    store.followupBusinessDaysOpenQualified = 100;
    expect(localStorage.getItem(LEAD_UI_DEFAULTS_STORAGE_KEY)).toBe(
      '{"followupBusinessDaysOpenQualified":100,"followupMonthsWonLost":6,' +
        '"qualifiedExpectedValueMajor":0,"followupListHideDueOlderThanDays":7,' +
        '"pipelineStaleAfterDays":14}',
    );
    expect(store.followupBusinessDaysOpenQualified).toBe(100);
    store.qualifiedExpectedValueMajor = 12.5;
    expect(JSON.parse(localStorage.getItem(LEAD_UI_DEFAULTS_STORAGE_KEY)!)).toMatchObject({
      qualifiedExpectedValueMajor: 12.5,
    });

    // The next start applies the bounds.
    setActivePinia(createPinia());
    const next = useLeadUiDefaultsStore();
    expect(values(next)).toEqual([60, 6, 12.5, 7]);
  });

  it('suggests from the current settings', () => {
    const store = storeWith(null);
    store.followupBusinessDaysOpenQualified = 1;
    const friday = new Date(2025, 2, 7, 15);
    const monday = new Date(2025, 2, 10, 15);
    expect(store.suggestNextFollowup('open', friday)).toBe(monday.toISOString());
    expect(store.suggestNextFollowup('archived', friday)).toBeNull();
  });
});
