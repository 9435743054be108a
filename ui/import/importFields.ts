// The lead fields a CSV column can be mapped to, and the guess of the mapping from the
// column names in any of the seven interface languages.
import { localeRegistry } from '@/core/i18n/catalogues';
import { lookupMessage } from '@/core/i18n/registry';
import {
  TRANSFER_COLUMNS,
  WRITABLE_LEAD_FIELDS,
  type WritableTransferColumn,
} from '@/leads/leadColumns';

/** The file columns an import writes (the writable ones), with a full name after the last. */
export const IMPORT_FIELDS = TRANSFER_COLUMNS.filter(({ field }) =>
  (WRITABLE_LEAD_FIELDS as readonly string[]).includes(field),
).flatMap(({ name, field }) =>
  field === 'lastName' ? [name, 'fullName' as const] : [name],
) as readonly ImportField[];
export type ImportField = WritableTransferColumn | 'fullName';

/** Column index to field; a column may stay unmapped (null). */
export type ColumnMapping = (ImportField | null)[];

/** Lower case, without accents, blanks, dashes, dots or underscores. */
export function normalizeHeader(text: string): string {
  return text
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/[\s_\-.:/()'’"*#]+/g, '');
}

// Common spellings in spreadsheets beside the catalogue labels (which already cover the
// interface texts of all seven languages); normalised on use.
const EXTRA_NAMES: Readonly<Record<ImportField, readonly string[]>> = {
  firstName: [
    'first',
    'first name',
    'firstname',
    'given name',
    'forename',
    'fornavn',
    'vorname',
    'prénom',
    'nombre',
    'nome',
    '名',
    '名字',
  ],
  lastName: [
    'last',
    'last name',
    'lastname',
    'surname',
    'family name',
    'etternavn',
    'nachname',
    'familienname',
    'nom de famille',
    'apellido',
    'apellidos',
    'cognome',
    '姓',
    '姓氏',
  ],
  fullName: [
    'name',
    'full name',
    'contact',
    'contact name',
    'navn',
    'fullt navn',
    'kontaktperson',
    'vollständiger name',
    'nom complet',
    'nombre completo',
    'nome completo',
    '姓名',
    '联系人',
  ],
  email: [
    'email',
    'e-mail',
    'mail',
    'email address',
    'e-mail address',
    'e-post',
    'epost',
    'e-postadresse',
    'e-mail-adresse',
    'courriel',
    'adresse e-mail',
    'correo',
    'correo electrónico',
    'posta elettronica',
    'indirizzo email',
    '邮箱',
    '电子邮件',
    '电子邮箱',
  ],
  phone: [
    'phone',
    'telephone',
    'phone number',
    'mobile',
    'cell',
    'telefon',
    'telefonnummer',
    'mobil',
    'mobilnummer',
    'handy',
    'téléphone',
    'portable',
    'teléfono',
    'móvil',
    'telefono',
    'cellulare',
    '电话',
    '手机',
    '电话号码',
  ],
  status: ['status', 'stage', 'pipeline status', 'statut', 'estado', 'stato', '状态'],
  visibility: [
    'visibility',
    'synlighet',
    'sichtbarkeit',
    'visibilité',
    'visibilidad',
    'visibilità',
    '可见性',
  ],
  leadProfile: [
    'profile',
    'type',
    'customer type',
    'profil',
    'kundetype',
    'kundentyp',
    'type de client',
    'perfil',
    'tipo',
    'tipo cliente',
    'profilo',
    '类型',
    '客户类型',
  ],
  companyName: [
    'company',
    'company name',
    'organisation',
    'organization',
    'firma',
    'firmanavn',
    'bedrift',
    'selskap',
    'unternehmen',
    'entreprise',
    'société',
    'empresa',
    'azienda',
    'società',
    '公司',
    '公司名称',
  ],
  leadSource: [
    'source',
    'lead source',
    'kilde',
    'quelle',
    'origine',
    'fuente',
    'origen',
    'fonte',
    '来源',
  ],
  disqualificationReason: [
    'lost reason',
    'reason',
    'disqualification reason',
    'grunn',
    'grund',
    'raison',
    'motivo',
    '原因',
  ],
  expectedValue: [
    'value',
    'amount',
    'deal value',
    'expected value',
    'verdi',
    'beløp',
    'wert',
    'betrag',
    'valeur',
    'montant',
    'valor',
    'importe',
    'valore',
    'importo',
    '金额',
    '价值',
  ],
  expectedValueCurrency: ['currency', 'valuta', 'währung', 'devise', 'moneda', '货币', '币种'],
  expectedCloseDate: [
    'close date',
    'expected close',
    'expected close date',
    'closing date',
    'abschlussdatum',
    'date de clôture',
    'fecha de cierre',
    'data di chiusura',
    '预计成交日期',
  ],
  nextFollowupDueAt: [
    'follow up',
    'followup',
    'next follow up',
    'next followup',
    'oppfølging',
    'wiedervorlage',
    'relance',
    'seguimiento',
    '跟进',
  ],
  gdprConsentAt: [
    'consent',
    'gdpr',
    'gdpr consent',
    'samtykke',
    'einwilligung',
    'consentement',
    'consentimiento',
    'consenso',
    '同意',
  ],
};

function catalogueNames(field: ImportField): string[] {
  const names: string[] = [];
  for (const code of localeRegistry.codes) {
    const label = lookupMessage(localeRegistry.messages[code], `leadTransfer.fields.${field}`);
    if (typeof label === 'string') names.push(label);
  }
  return names;
}

let lookupTable: Map<string, ImportField> | null = null;

function headerLookup(): Map<string, ImportField> {
  if (lookupTable) return lookupTable;
  const table = new Map<string, ImportField>();
  // Stable field names and catalogue labels first: they win over the looser spellings.
  for (const field of IMPORT_FIELDS) {
    table.set(normalizeHeader(field), field);
    for (const name of catalogueNames(field)) {
      const key = normalizeHeader(name);
      if (!table.has(key)) table.set(key, field);
    }
  }
  for (const field of IMPORT_FIELDS) {
    for (const name of EXTRA_NAMES[field]) {
      const key = normalizeHeader(name);
      if (!table.has(key)) table.set(key, field);
    }
  }
  // The export's column names for its own fields read back to the same place.
  table.set(normalizeHeader('companyDisplayName'), 'companyName');
  table.set(normalizeHeader('expectedValueMajor'), 'expectedValue');
  lookupTable = table;
  return table;
}

/**
 * Guesses a field per column from its name. Each field is taken at most once (the first
 * column wins); unknown names stay unmapped. A "name" column is read as the full name only
 * when no first or last name column exists.
 */
export function guessMapping(headers: readonly string[]): ColumnMapping {
  const lookup = headerLookup();
  const mapping: ColumnMapping = headers.map(() => null);
  const taken = new Set<ImportField>();
  headers.forEach((header, index) => {
    const field = lookup.get(normalizeHeader(header));
    if (field && !taken.has(field)) {
      mapping[index] = field;
      taken.add(field);
    }
  });
  if (taken.has('fullName') && (taken.has('firstName') || taken.has('lastName'))) {
    const index = mapping.indexOf('fullName');
    mapping[index] = null;
  }
  return mapping;
}
