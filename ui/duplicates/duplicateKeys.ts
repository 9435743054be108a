// The keys under which two leads count as probable duplicates. Leads that share a key are one
// group; nothing is ever compared pair by pair.
//
// - E-mail: trimmed and in lower case.
// - Phone: the national significant number, so that "+47 555 01 234", "0047 55501234" and a
//   national "555 01 234" (or one with a trunk zero, "0555 01234") are alike. A number written
//   with "+" or "00" loses its country calling code (the ITU list: 1 and 7 have one digit, the
//   codes below two, every other three); every number then loses its leading zeros (a trunk
//   zero, or a "(0)" written after the country code) and keeps its digits only. Keys of fewer
//   than six digits are dropped. The country is not part of the key: the same national number
//   in two countries matches, which in one salesperson's book is rare and easily told apart.
// - Name: the words of the person's name, accents and case removed, in alphabetical order,
//   together with the company (its name folded the same way, or its id when it has no name;
//   empty for leads without a company). Leads without any name letters have no name key.
import type { Lead } from '@/leads/leadModel';

export type DuplicateReason = 'email' | 'phone' | 'name';

export interface DuplicateKeys {
  email: string | null;
  phone: string | null;
  name: string | null;
}

/** The fields the keys are made of. */
export type KeySource = Pick<
  Lead,
  'firstName' | 'lastName' | 'email' | 'phone' | 'leadProfile' | 'companyId' | 'companyDisplayName'
>;

const TWO_DIGIT_COUNTRY_CODES = new Set([
  '20', '27', '30', '31', '32', '33', '34', '36', '39', '40', '41', '43', '44', '45', '46', '47',
  '48', '49', '51', '52', '53', '54', '55', '56', '57', '58', '60', '61', '62', '63', '64', '65',
  '66', '81', '82', '84', '86', '90', '91', '92', '93', '94', '95', '98',
]); // prettier-ignore

export const MIN_PHONE_DIGITS = 6;

export function emailKey(email: string | null | undefined): string | null {
  const key = (email ?? '').trim().toLowerCase();
  return key === '' ? null : key;
}

function countryCodeLength(digits: string): number {
  if (digits.startsWith('1') || digits.startsWith('7')) return 1;
  return TWO_DIGIT_COUNTRY_CODES.has(digits.slice(0, 2)) ? 2 : 3;
}

export function phoneKey(phone: string | null | undefined): string | null {
  const text = (phone ?? '').trim();
  let digits = text.replace(/\D/g, '');
  const international = text.startsWith('+') || /^00[1-9]/.test(digits);
  if (international) {
    if (!text.startsWith('+')) digits = digits.slice(2);
    digits = digits.slice(countryCodeLength(digits));
  }
  digits = digits.replace(/^0+/, '');
  return digits.length >= MIN_PHONE_DIGITS ? digits : null;
}

// Letters that do not come apart into a base letter and a mark.
const FOLDED: Record<string, string> = {
  ø: 'o', æ: 'ae', œ: 'oe', ß: 'ss', đ: 'd', ð: 'd', ł: 'l', þ: 'th', ı: 'i', ħ: 'h',
}; // prettier-ignore

/** Words of a text in lower case without accents, in their order. */
export function foldedWords(text: string): string[] {
  // Plain ASCII (most names) needs no decomposition.
  // eslint-disable-next-line no-control-regex
  const folded = /^[\x00-\x7f]*$/.test(text)
    ? text.toLowerCase()
    : text
        .normalize('NFKD')
        .replace(/\p{M}+/gu, '')
        .toLowerCase()
        .replace(/[øæœßđðłþıħ]/g, (letter) => FOLDED[letter] ?? letter);
  return folded.split(/[^\p{L}\p{N}]+/u).filter((word) => word !== '');
}

export function companyKey(lead: Pick<KeySource, 'companyId' | 'companyDisplayName'>): string {
  const name = foldedWords(lead.companyDisplayName ?? '').join(' ');
  if (name !== '') return name;
  const id = (lead.companyId ?? '').trim();
  return id === '' ? '' : `#${id.toLowerCase()}`;
}

export function nameKey(lead: KeySource): string | null {
  const words = foldedWords(`${lead.firstName ?? ''} ${lead.lastName ?? ''}`).sort();
  if (words.length === 0) return null;
  return `${words.join(' ')}\u0001${companyKey(lead)}`;
}

export function duplicateKeys(lead: KeySource): DuplicateKeys {
  return { email: emailKey(lead.email), phone: phoneKey(lead.phone), name: nameKey(lead) };
}
