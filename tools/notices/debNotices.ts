// Notices of the Debian packages that the desktop shell links against. The build lists the
// library files of the shell's link line; each file is traced to the package that installed
// it, whose copyright file gives the licence.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, realpathSync } from 'node:fs';
import { ECOSYSTEM_NATIVE, type NoticeEntry } from '../../ui/settings/licenseNotices';

/** Parses `dpkg -S` output ("pkg1:arch, pkg2: /path") into owners by path (architecture dropped). */
export function ownersFromDpkgSearch(output: string): Map<string, string[]> {
  const owners = new Map<string, string[]>();
  for (const line of output.split('\n')) {
    const at = line.indexOf(': /');
    if (at <= 0 || line.startsWith('dpkg-query:') || line.startsWith('diversion ')) continue;
    const names = line
      .slice(0, at)
      .split(',')
      .map((item) => item.trim().split(':')[0])
      .filter((name) => /^[a-z0-9][a-z0-9+.-]+$/.test(name));
    if (names.length > 0) owners.set(line.slice(at + 2).trim(), names);
  }
  return owners;
}

function paragraphs(text: string): Array<Map<string, string>> {
  const result: Array<Map<string, string>> = [];
  for (const block of text.replace(/\r\n/g, '\n').split(/\n[ \t]*\n/)) {
    const fields = new Map<string, string>();
    let current = '';
    for (const line of block.split('\n')) {
      if (/^[ \t]/.test(line)) {
        if (current) fields.set(current, `${fields.get(current)}\n${line.trim()}`);
        continue;
      }
      const colon = line.indexOf(':');
      if (colon <= 0) continue;
      current = line.slice(0, colon).trim().toLowerCase();
      fields.set(current, line.slice(colon + 1).trim());
    }
    if (fields.size > 0) result.push(fields);
  }
  return result;
}

/**
 * The licence of a package from its copyright file: in the machine-readable format the
 * short name of the paragraph for "Files: *" (else of the first "Files" paragraph); in a
 * free-form file a "License:" line if there is one. Empty when none is stated.
 */
export function licenseFromCopyright(text: string): string {
  const firstLine = (value: string | undefined) => (value ?? '').split('\n')[0].trim();
  const blocks = paragraphs(text);
  const files = blocks.filter((fields) => fields.has('files') && fields.has('license'));
  const catchAll = files.find((fields) => fields.get('files')!.split(/\s+/).includes('*'));
  const chosen = catchAll ?? files[0];
  if (chosen) return firstLine(chosen.get('license'));
  const loose = /^License:[ \t]*(\S.*)$/m.exec(text);
  return loose ? loose[1].trim() : '';
}

function run(command: string, args: string[]): string {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (error) {
    // dpkg -S exits 1 when one of several paths is unknown but still prints the others.
    const stdout = (error as { stdout?: unknown }).stdout;
    return typeof stdout === 'string' ? stdout : '';
  }
}

/** Candidate paths under which dpkg may have registered a file (merged /usr). */
function registeredPaths(file: string): string[] {
  const paths = new Set<string>([file]);
  try {
    paths.add(realpathSync(file));
  } catch {
    // A dangling link still names its package.
  }
  for (const candidate of [...paths]) {
    if (candidate.startsWith('/usr/lib/')) paths.add(candidate.slice('/usr'.length));
    else if (candidate.startsWith('/lib/')) paths.add(`/usr${candidate}`);
  }
  return [...paths];
}

/**
 * The packages owning the given files, asked of dpkg in one call. For a linked library the
 * real file's owner (the runtime package) wins over the owner of its .so link (the -dev one).
 */
export function packagesOwning(files: readonly string[]): string[] {
  const candidates = files.map((file) => {
    let resolved = file;
    try {
      resolved = realpathSync(file);
    } catch {
      // keep the name as given
    }
    return { preferred: registeredPaths(resolved), fallback: registeredPaths(file) };
  });
  const all = new Set(candidates.flatMap((c) => [...c.preferred, ...c.fallback]));
  if (all.size === 0) return [];
  const owners = ownersFromDpkgSearch(run('dpkg', ['-S', ...all]));
  const packages = new Set<string>();
  for (const { preferred, fallback } of candidates) {
    const found = preferred.flatMap((path) => owners.get(path) ?? []);
    const chosen = found.length > 0 ? found : fallback.flatMap((path) => owners.get(path) ?? []);
    for (const name of chosen) packages.add(name);
  }
  return [...packages].sort();
}

interface PackageFacts {
  version: string;
  homepage: string | null;
}

function packageFacts(names: readonly string[]): Map<string, PackageFacts> {
  const facts = new Map<string, PackageFacts>();
  if (names.length === 0) return facts;
  const output = run('dpkg-query', ['-W', '-f=${Package}\t${Version}\t${Homepage}\n', ...names]);
  for (const line of output.split('\n')) {
    const [name, version, homepage] = line.split('\t');
    if (!name || !version) continue;
    facts.set(name, {
      version,
      homepage: homepage && /^https?:\/\//.test(homepage) ? homepage : null,
    });
  }
  return facts;
}

/** Notices for the Debian packages owning the listed files, sorted by id. */
export function debNoticeEntries(files: readonly string[]): NoticeEntry[] {
  const existing = files.filter((file) => file !== '' && existsSync(file));
  const names = packagesOwning(existing);
  const facts = packageFacts(names);
  const entries: NoticeEntry[] = [];
  for (const name of names) {
    const fact = facts.get(name);
    if (!fact) continue;
    let licenseText: string | null = null;
    try {
      licenseText = readFileSync(`/usr/share/doc/${name}/copyright`, 'utf8').trimEnd();
    } catch {
      licenseText = null;
    }
    entries.push({
      id: `${ECOSYSTEM_NATIVE}:${name}@${fact.version}`,
      ecosystem: ECOSYSTEM_NATIVE,
      name,
      version: fact.version,
      license: licenseText ? licenseFromCopyright(licenseText) : '',
      licenseText,
      homepage: fact.homepage,
    });
  }
  return entries.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}
