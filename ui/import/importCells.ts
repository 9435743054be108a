// Reading the cells of an import row: words for status, visibility and profile in every
// language of the catalogues, yes and no words, dates, amounts and full names.
import { localeRegistry } from '@/core/i18n/catalogues';
import { lookupMessage } from '@/core/i18n/registry';
import {
  DAY_DATE_PATTERN,
  LEAD_STATUSES,
  LEAD_VISIBILITIES,
  dayToNoonIso,
  type LeadStatus,
  type LeadVisibility,
} from '@/leads/leadModel';
import { normalizeHeader, type ColumnMapping, type ImportField } from './importFields';

function catalogueWords(key: string): string[] {
  const words: string[] = [];
  for (const code of localeRegistry.codes) {
    const value = lookupMessage(localeRegistry.messages[code], key);
    if (typeof value === 'string') words.push(value);
  }
  return words;
}

function wordTable<T extends string>(entries: [T, string[]][]): Map<string, T> {
  const table = new Map<string, T>();
  for (const [value, words] of entries) {
    for (const word of [value, ...words]) {
      const key = normalizeHeader(word);
      if (key && !table.has(key)) table.set(key, value);
    }
  }
  return table;
}

let statusWords: Map<string, LeadStatus> | null = null;
let visibilityWords: Map<string, LeadVisibility> | null = null;
let profileWords: Map<string, 'b2c' | 'b2b'> | null = null;

export function statusTable(): Map<string, LeadStatus> {
  statusWords ??= wordTable(
    LEAD_STATUSES.map((status) => [status, catalogueWords(`leads.status.${status}`)]),
  );
  return statusWords;
}

export function visibilityTable(): Map<string, LeadVisibility> {
  visibilityWords ??= wordTable(
    LEAD_VISIBILITIES.map((value) => [value, catalogueWords(`leads.visibility.${value}`)]),
  );
  return visibilityWords;
}

export function profileTable(): Map<string, 'b2c' | 'b2b'> {
  profileWords ??= wordTable<'b2c' | 'b2b'>([
    [
      'b2c',
      [
        ...catalogueWords('leads.profile.b2c'),
        ...catalogueWords('leads.form.v2.optionB2c'),
        'consumer',
        'person',
        'private',
        'privat',
        'privatkunde',
        'particulier',
        'particular',
        'privato',
        '个人',
      ],
    ],
    [
      'b2b',
      [
        ...catalogueWords('leads.profile.b2b'),
        ...catalogueWords('leads.form.v2.optionB2b'),
        'business',
        'company',
        'bedrift',
        'firma',
        'unternehmen',
        'entreprise',
        'empresa',
        'azienda',
        '企业',
        '公司',
      ],
    ],
  ]);
  return profileWords;
}

const YES_WORDS = new Set(
  ['yes', 'y', 'true', '1', 'x', 'ja', 'j', 'oui', 'si', 'sí', 'sì', '是', '✓', '✔'].map(
    normalizeHeader,
  ),
);
const NO_WORDS = new Set(
  ['no', 'n', 'false', '0', 'nei', 'nein', 'non', '否', '-'].map(normalizeHeader),
);

const DOTTED_DAY = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/;
const TIMESTAMP = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/;

function validDay(year: number, month: number, day: number): boolean {
  const date = new Date(Date.UTC(year, month - 1, day));
  return (
    date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day
  );
}

/**
 * A day date (YYYY-MM-DD) from YYYY-MM-DD or DD.MM.YYYY; undefined when the text is neither.
 * Slashed dates are refused: 03/04/2025 is a different day in different countries.
 */
export function readDay(text: string): string | undefined {
  const trimmed = text.trim();
  if (DAY_DATE_PATTERN.test(trimmed)) {
    const [y, m, d] = trimmed.split('-').map(Number);
    return validDay(y, m, d) ? trimmed : undefined;
  }
  const dotted = DOTTED_DAY.exec(trimmed);
  if (dotted) {
    const [d, m, y] = [Number(dotted[1]), Number(dotted[2]), Number(dotted[3])];
    if (!validDay(y, m, d)) return undefined;
    return `${y}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
  }
  return undefined;
}

// Files repeat the same dates on many rows: a day's noon in local time is worked out once.
const instants = new Map<string, string | undefined>();
const INSTANTS_KEPT = 4096;

/** A timestamp from a day (12:00 local time, as the editor stores days) or an ISO date-time. */
export function readInstant(text: string): string | undefined {
  if (instants.has(text)) return instants.get(text);
  const instant = instantOf(text);
  if (instants.size >= INSTANTS_KEPT) instants.clear();
  instants.set(text, instant);
  return instant;
}

function instantOf(text: string): string | undefined {
  const day = readDay(text);
  if (day) return dayToNoonIso(day);
  const trimmed = text.trim();
  if (!TIMESTAMP.test(trimmed)) return undefined;
  const date = new Date(trimmed);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

// Consent texts repeat as dates do, and each is read once: normalising a text cost a fifth
// of reading a row again when it is written.
const YES = Symbol('yes');
const consents = new Map<string, string | null | undefined | typeof YES>();

/** Consent: a date, or a yes-word (consent recorded now); a no-word is no consent. */
export function readConsent(text: string, now: string): string | null | undefined {
  let consent = consents.get(text);
  if (consent === undefined && !consents.has(text)) {
    consent = consentOf(text);
    if (consents.size >= INSTANTS_KEPT) consents.clear();
    consents.set(text, consent);
  }
  return consent === YES ? now : consent;
}

function consentOf(text: string): string | null | undefined | typeof YES {
  const key = normalizeHeader(text);
  if (key === '' || NO_WORDS.has(key)) return null;
  if (YES_WORDS.has(key)) return YES;
  return readInstant(text);
}

const AMOUNT = /^\s*\d+(\.\d*)?([eE][+-]?\d+)?\s*$|^\s*\.\d+([eE][+-]?\d+)?\s*$/;

/** The editor's amount rule: the first comma is a decimal point; a finite number of at least 0. */
export function readAmount(text: string): number | undefined {
  const normalized = text.replace(',', '.');
  if (!AMOUNT.test(normalized)) return undefined;
  const value = Number(normalized.trim());
  return Number.isFinite(value) && value >= 0 ? value : undefined;
}

export type Cells = Partial<Record<ImportField, string>>;

export function cellsOf(row: readonly string[], mapping: ColumnMapping): Cells {
  const cells: Cells = {};
  mapping.forEach((field, index) => {
    if (field) cells[field] = (row[index] ?? '').trim();
  });
  return cells;
}

/** "Lee, Ann" or "Ann Lee" (the last word is the last name). */
export function splitFullName(text: string): { firstName: string; lastName: string } {
  const trimmed = text.trim().replace(/\s+/g, ' ');
  const comma = trimmed.indexOf(',');
  if (comma >= 0)
    return { firstName: trimmed.slice(comma + 1).trim(), lastName: trimmed.slice(0, comma).trim() };
  const space = trimmed.lastIndexOf(' ');
  if (space < 0) return { firstName: trimmed, lastName: '' };
  return { firstName: trimmed.slice(0, space), lastName: trimmed.slice(space + 1) };
}
