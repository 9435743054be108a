// Notices of the npm packages whose code ends up in the front-end bundle, read from the
// packages' own manifests and licence files.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { ECOSYSTEM_WEB, type NoticeEntry } from '../../ui/settings/licenseNotices';

const NODE_MODULES = `${path.sep}node_modules${path.sep}`;

/** The folder of the package a bundled module belongs to, or null for our own sources. */
export function packageRootOf(moduleId: string): string | null {
  const file = moduleId.replace(/^\0/, '').split('?')[0];
  const at = file.lastIndexOf(NODE_MODULES);
  if (at < 0) return null;
  const rest = file.slice(at + NODE_MODULES.length).split(path.sep);
  const segments = rest[0]?.startsWith('@') ? 2 : 1;
  if (rest.length < segments || rest.slice(0, segments).some((part) => part === '')) return null;
  return file.slice(0, at + NODE_MODULES.length) + rest.slice(0, segments).join(path.sep);
}

type Manifest = Record<string, unknown>;

/** The manifest's licence as an SPDX expression; older object and list forms are joined with OR. */
export function licenseOf(manifest: Manifest): string {
  const typeOf = (value: unknown): string =>
    typeof value === 'string'
      ? value
      : value !== null && typeof value === 'object' && typeof (value as Manifest).type === 'string'
        ? ((value as Manifest).type as string)
        : '';
  const single = typeOf(manifest.license);
  if (single !== '') return single;
  if (Array.isArray(manifest.licenses)) {
    const names = manifest.licenses.map(typeOf).filter((name) => name !== '');
    if (names.length === 1) return names[0];
    if (names.length > 1) return `(${names.join(' OR ')})`;
  }
  return '';
}

/** A web address for the project: its home page, else its repository as an https address. */
export function homepageOf(manifest: Manifest): string | null {
  const web = (text: unknown): string | null =>
    typeof text === 'string' && /^https?:\/\//.test(text.trim()) ? text.trim() : null;
  const homepage = web(manifest.homepage);
  if (homepage) return homepage;
  const repository = manifest.repository;
  const url =
    typeof repository === 'string'
      ? repository
      : repository !== null && typeof repository === 'object'
        ? (repository as Manifest).url
        : undefined;
  if (typeof url !== 'string') return null;
  const github = /^(?:github:)?([\w.-]+\/[\w.-]+)$/.exec(url);
  if (github) return `https://github.com/${github[1]}`;
  return web(
    url
      .replace(/^git\+/, '')
      .replace(/^git:\/\//, 'https://')
      .replace(/\.git$/, ''),
  );
}

const LICENSE_FILE = /^(?:licen[cs]e|copying|notice)(?:[.-].*)?$/i;

/** The licence files of a package folder, in name order, joined by a blank line; null when none. */
export function licenseTextOf(root: string): string | null {
  let names: string[];
  try {
    names = readdirSync(root).filter((name) => LICENSE_FILE.test(name));
  } catch {
    return null;
  }
  names.sort();
  const texts = names
    .map((name) => {
      try {
        return readFileSync(path.join(root, name), 'utf8').replace(/\r\n/g, '\n').trimEnd();
      } catch {
        return '';
      }
    })
    .filter((text) => text !== '');
  return texts.length > 0 ? texts.join('\n\n') : null;
}

/** One entry per package and version among the given module ids, sorted by id. */
export function npmNoticeEntries(moduleIds: Iterable<string>): NoticeEntry[] {
  const roots = new Set<string>();
  for (const id of moduleIds) {
    const root = packageRootOf(id);
    if (root) roots.add(root);
  }
  const entries = new Map<string, NoticeEntry>();
  for (const root of roots) {
    const manifestFile = path.join(root, 'package.json');
    if (!existsSync(manifestFile)) continue;
    let manifest: Manifest;
    try {
      manifest = JSON.parse(readFileSync(manifestFile, 'utf8')) as Manifest;
    } catch {
      continue;
    }
    const name = typeof manifest.name === 'string' ? manifest.name : '';
    const version = typeof manifest.version === 'string' ? manifest.version : '';
    if (name === '' || version === '') continue;
    const id = `${ECOSYSTEM_WEB}:${name}@${version}`;
    if (entries.has(id)) continue;
    entries.set(id, {
      id,
      ecosystem: ECOSYSTEM_WEB,
      name,
      version,
      license: licenseOf(manifest),
      licenseText: licenseTextOf(root),
      homepage: homepageOf(manifest),
    });
  }
  return [...entries.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}
