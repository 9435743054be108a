// The licence notices of the bundled components: the file's format, reading it, and the
// grouping the help view shows.

/** Ecosystem tags of the notices file: packages of the interface and of the desktop shell. */
export const ECOSYSTEM_WEB = 'npm';
export const ECOSYSTEM_NATIVE = 'deb';
export const ECOSYSTEMS = [ECOSYSTEM_WEB, ECOSYSTEM_NATIVE] as const;
export type Ecosystem = (typeof ECOSYSTEMS)[number];

export const NOTICES_PATH = '/open-source-notices.json';
export const UNKNOWN_LICENSE = 'UNKNOWN';

export interface NoticeEntry {
  id: string;
  ecosystem: Ecosystem;
  name: string;
  version: string;
  license: string;
  licenseText: string | null;
  homepage: string | null;
}

export interface NoticesFile {
  generatedAt: string;
  entries: NoticeEntry[];
}

const isText = (value: unknown): value is string => typeof value === 'string';
const nonEmptyText = (value: unknown): value is string => isText(value) && value !== '';

/** The entry as the view uses it, or null when it breaks the entry rules. */
export function readEntry(value: unknown): NoticeEntry | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const { id, ecosystem, name, version } = record;
  if (!nonEmptyText(id) || !nonEmptyText(name) || !nonEmptyText(version)) return null;
  if (!(ECOSYSTEMS as readonly unknown[]).includes(ecosystem)) return null;
  return {
    id,
    ecosystem: ecosystem as Ecosystem,
    name,
    version,
    license: isText(record.license) ? record.license : '',
    licenseText: isText(record.licenseText) ? record.licenseText : null,
    homepage: isText(record.homepage) ? record.homepage : null,
  };
}

export type NoticesLoadResult =
  { ok: true; entries: NoticeEntry[] } | { ok: false; error: 'fetch_failed' | 'invalid_json' };

/** Reads the parsed file: "invalid_json" unless it is an object with a list of entries. */
export function readNotices(json: unknown): NoticesLoadResult {
  if (json === null || typeof json !== 'object' || Array.isArray(json)) {
    return { ok: false, error: 'invalid_json' };
  }
  const entries = (json as Record<string, unknown>).entries;
  if (!Array.isArray(entries)) return { ok: false, error: 'invalid_json' };
  const kept: NoticeEntry[] = [];
  for (const value of entries) {
    const entry = readEntry(value);
    if (entry) kept.push(entry);
  }
  return { ok: true, entries: kept };
}

/** Fetches and reads the notices file; never throws. */
export async function fetchNotices(
  fetcher: typeof fetch = globalThis.fetch.bind(globalThis),
): Promise<NoticesLoadResult> {
  let json: unknown;
  try {
    const response = await fetcher(NOTICES_PATH);
    if (!response.ok) return { ok: false, error: 'fetch_failed' };
    json = await response.json();
  } catch {
    return { ok: false, error: 'fetch_failed' };
  }
  return readNotices(json);
}

const JOINERS = /\b(?:OR|AND)\b/i;
const MIT_NAME = /^(?:THE\s+)?MIT(?:\s+LICENSE)?$/i;

/** The licence under which an entry is grouped. */
export function normalizeLicense(license: string): string {
  const collapsed = license.replace(/\s+/g, ' ').trim();
  if (collapsed === '') return UNKNOWN_LICENSE;
  if (JOINERS.test(collapsed)) return collapsed;
  let inner = collapsed;
  if (inner.startsWith('(')) inner = inner.slice(1);
  if (inner.endsWith(')')) inner = inner.slice(0, -1);
  return MIT_NAME.test(inner.trim()) ? 'MIT' : collapsed;
}

export interface PackageVersion {
  version: string;
  licenseText: string | null;
  homepage: string | null;
}

export interface LicensePackage {
  key: string;
  ecosystem: Ecosystem;
  name: string;
  versions: PackageVersion[];
}

export interface LicenseGroup {
  license: string;
  packages: LicensePackage[];
}

// Collators are made when first needed and kept: `localeCompare` with options may prepare the
// platform's collation data on every comparison.
let defaultCollator: Intl.Collator | null = null;
const licenseCollators = new Map<string, Intl.Collator>();
const byDefaultCollation = (a: string, b: string): number =>
  (defaultCollator ??= new Intl.Collator()).compare(a, b);

/** Licence names in the language's order, ignoring case and accents. */
function licenseCollator(language: string): Intl.Collator {
  let collator = licenseCollators.get(language);
  if (!collator) {
    collator = new Intl.Collator(language, { sensitivity: 'base' });
    licenseCollators.set(language, collator);
  }
  return collator;
}

/**
 * Groups entries by normalised licence, merging versions of one package. The groups follow
 * the collation of `language` (a BCP 47 tag: the view passes the interface language), never
 * the system's default, which under a C/POSIX locale puts every capital letter first.
 */
export function groupNotices(entries: readonly NoticeEntry[], language = 'en'): LicenseGroup[] {
  const groups = new Map<string, Map<string, LicensePackage>>();
  for (const entry of entries) {
    const license = normalizeLicense(entry.license);
    let packages = groups.get(license);
    if (!packages) {
      packages = new Map();
      groups.set(license, packages);
    }
    const key = `${entry.ecosystem}:${entry.name}`;
    let pkg = packages.get(key);
    if (!pkg) {
      pkg = { key, ecosystem: entry.ecosystem, name: entry.name, versions: [] };
      packages.set(key, pkg);
    }
    if (!pkg.versions.some((slot) => slot.version === entry.version)) {
      pkg.versions.push({
        version: entry.version,
        licenseText: entry.licenseText,
        homepage: entry.homepage,
      });
    }
  }
  const result: LicenseGroup[] = [];
  for (const [license, packages] of groups) {
    const list = [...packages.values()];
    for (const pkg of list) pkg.versions.sort((a, b) => byDefaultCollation(a.version, b.version));
    list.sort((a, b) => byDefaultCollation(a.name, b.name));
    result.push({ license, packages: list });
  }
  const licenses = licenseCollator(language);
  result.sort((a, b) => {
    const aUnknown = a.license === UNKNOWN_LICENSE;
    const bUnknown = b.license === UNKNOWN_LICENSE;
    if (aUnknown !== bUnknown) return aUnknown ? 1 : -1;
    return licenses.compare(a.license, b.license);
  });
  return result;
}

/** One version, two to four joined, or the first three and the number of the rest. */
export function versionSummary(versions: readonly string[]): string {
  if (versions.length <= 4) return versions.join(', ');
  return `${versions.slice(0, 3).join(', ')} (+${versions.length - 3})`;
}
