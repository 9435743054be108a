import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  fetchNotices,
  groupNotices,
  normalizeLicense,
  readNotices,
  versionSummary,
  type NoticeEntry,
} from './licenseNotices';

function entry(name: string, version: string, license: string, extra: Partial<NoticeEntry> = {}) {
  return {
    id: `npm:${name}@${version}`,
    ecosystem: 'npm' as const,
    name,
    version,
    license,
    licenseText: null,
    homepage: null,
    ...extra,
  };
}

describe('normalizeLicense', () => {
  it.each([
    ['The MIT License', 'MIT'],
    ['(MIT)', 'MIT'],
    ['mit', 'MIT'],
    ['  the   mit  license ', 'MIT'],
    ['MIT License', 'MIT'],
    ['( MIT )', 'MIT'],
    ['MIT OR Apache-2.0', 'MIT OR Apache-2.0'],
    ['(MIT AND Zlib)', '(MIT AND Zlib)'],
    ['MIT or  Apache-2.0', 'MIT or Apache-2.0'],
    // OR/AND only count as whole words.
    ['MITORAND', 'MITORAND'],
    ['', 'UNKNOWN'],
    ['  \n\t ', 'UNKNOWN'],
    ['MIT-0', 'MIT-0'],
    ['Expat MIT', 'Expat MIT'],
    ['((MIT))', '((MIT))'],
    ['LGPL-2.1+', 'LGPL-2.1+'],
  ])('%j groups as %j', (license, expected) => {
    expect(normalizeLicense(license)).toBe(expected);
  });
});

describe('groupNotices', () => {
  it('orders groups case- and accent-insensitively with UNKNOWN last, packages and versions by text', () => {
    const groups = groupNotices([
      entry('zeta', '1.0.0', ''),
      entry('beta', '2.0.0', 'mit'),
      entry('alpha', '10.0.0', 'The MIT License'),
      entry('alpha', '9.0.0', '(MIT)'),
      entry('gamma', '1.0.0', 'apache-2.0'),
      entry('delta', '1.0.0', 'Élan'),
      entry('epsilon', '1.0.0', 'ISC'),
      entry('eta', '1.0.0', 'MIT OR Apache-2.0'),
    ]);
    expect(groups.map((group) => group.license)).toEqual([
      'apache-2.0',
      'Élan',
      'ISC',
      'MIT',
      'MIT OR Apache-2.0',
      'UNKNOWN',
    ]);
    const mit = groups.find((group) => group.license === 'MIT')!;
    expect(mit.packages.map((pkg) => pkg.name)).toEqual(['alpha', 'beta']);
    expect(mit.packages[0].versions.map((slot) => slot.version)).toEqual(['10.0.0', '9.0.0']);
  });

  describe('under a C/POSIX system locale', () => {
    // The web view's default collation there is code-point order: capitals first.
    afterEach(() => vi.restoreAllMocks());

    it('orders the groups with the interface language', async () => {
      const Platform = Intl.Collator;
      vi.spyOn(Intl, 'Collator').mockImplementation(function (
        locales?: string | string[],
        options?: Intl.CollatorOptions,
      ) {
        return new Platform(locales ?? 'en-US-u-va-posix', options);
      } as unknown as typeof Intl.Collator);
      // A fresh module: collators it made before the system locale changed are not reused.
      vi.resetModules();
      const fresh = await import('./licenseNotices');
      const groups = fresh.groupNotices(
        [
          entry('a', '1.0.0', 'MIT OR Apache-2.0'),
          entry('b', '1.0.0', 'bsd-3-clause'),
          entry('c', '1.0.0', 'Élan'),
        ],
        'en',
      );
      expect(groups.map((group) => group.license)).toEqual([
        'bsd-3-clause',
        'Élan',
        'MIT OR Apache-2.0',
      ]);
    });
  });

  it('keeps one slot per version, taking text and home page from the first entry seen', () => {
    const [group] = groupNotices([
      entry('vue', '3.5.0', 'MIT', { licenseText: 'first text', homepage: 'https://a.example' }),
      entry('vue', '3.5.0', 'MIT', { licenseText: 'second text', homepage: 'https://b.example' }),
    ]);
    expect(group.packages).toHaveLength(1);
    expect(group.packages[0].versions).toEqual([
      { version: '3.5.0', licenseText: 'first text', homepage: 'https://a.example' },
    ]);
  });

  it('keeps a name of both ecosystems as two packages', () => {
    const [group] = groupNotices([
      entry('zstd', '1.5.4', 'BSD-3-Clause'),
      {
        ...entry('zstd', '1.5.4+dfsg-2', 'BSD-3-Clause'),
        id: 'deb:zstd@1',
        ecosystem: 'deb' as const,
      },
    ]);
    expect(group.packages.map((pkg) => pkg.ecosystem).sort()).toEqual(['deb', 'npm']);
  });
});

describe('versionSummary', () => {
  it.each([
    [['1.0.0'], '1.0.0'],
    [['1', '2'], '1, 2'],
    [['1', '2', '3', '4'], '1, 2, 3, 4'],
    [['1', '2', '3', '4', '5'], '1, 2, 3 (+2)'],
    [['1', '2', '3', '4', '5', '6', '7'], '1, 2, 3 (+4)'],
  ])('%j reads %j', (versions, expected) => {
    expect(versionSummary(versions)).toBe(expected);
  });
});

describe('readNotices', () => {
  it.each([
    ['a list', [], 'invalid_json'],
    ['null', null, 'invalid_json'],
    ['a text', 'entries', 'invalid_json'],
    ['entries as an object', { entries: { a: 1 } }, 'invalid_json'],
    ['no entries', { generatedAt: 'x' }, 'invalid_json'],
  ])('refuses %s', (_name, json, error) => {
    expect(readNotices(json)).toEqual({ ok: false, error });
  });

  it('keeps only entries that follow the rules and reads loose members leniently', () => {
    const valid = entry('vue', '3.5.0', 'MIT');
    const result = readNotices({
      entries: [
        valid,
        { ...valid, id: '' },
        { ...valid, name: 7 },
        { ...valid, version: '' },
        { ...valid, ecosystem: 'pip' },
        'not an object',
        null,
        [valid],
        { ...valid, id: 'deb:x@1', ecosystem: 'deb', license: 42, licenseText: 5, homepage: {} },
      ],
    });
    expect(result).toEqual({
      ok: true,
      entries: [
        valid,
        {
          ...valid,
          id: 'deb:x@1',
          ecosystem: 'deb',
          license: '',
          licenseText: null,
          homepage: null,
        },
      ],
    });
  });
});

describe('fetchNotices', () => {
  const answer =
    (body: string, status = 200) =>
    async () =>
      new Response(body, { status });

  it.each([
    ['a network failure', async () => Promise.reject(new TypeError('offline')), 'fetch_failed'],
    ['a 404 answer', answer('{"entries":[]}', 404), 'fetch_failed'],
    ['a body that is not JSON', answer('<html>'), 'fetch_failed'],
    ['entries that are an object', answer('{"entries":{}}'), 'invalid_json'],
  ])('reports %s', async (_name, fetcher, error) => {
    expect(await fetchNotices(fetcher as typeof fetch)).toEqual({ ok: false, error });
  });

  it('asks for the file at the root of the page', async () => {
    const asked: string[] = [];
    const result = await fetchNotices((async (url: string) => {
      asked.push(url);
      return new Response('{"entries":[]}');
    }) as typeof fetch);
    expect(asked).toEqual(['/open-source-notices.json']);
    expect(result).toEqual({ ok: true, entries: [] });
  });
});
