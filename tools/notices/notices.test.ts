import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { debNoticeEntries, licenseFromCopyright, ownersFromDpkgSearch } from './debNotices';
import { homepageOf, licenseOf, npmNoticeEntries, packageRootOf } from './npmNotices';

describe('Debian copyright files', () => {
  const dep5 = (paragraphs: string[]) =>
    [
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
      ...paragraphs,
    ].join('\n\n');

  it.each([
    [
      'the paragraph for all files wins over an earlier one',
      dep5([
        'Files: debian/*\nCopyright: 2020 Packager\nLicense: GPL-2+',
        'Files: *\nCopyright: 2019 Upstream\nLicense: LGPL-2.1+\n Long text of the licence\n .\n more',
      ]),
      'LGPL-2.1+',
    ],
    [
      'a catch-all listed with other patterns',
      dep5(['Files: src/* *\nCopyright: x\nLicense: BSD-3-clause']),
      'BSD-3-clause',
    ],
    [
      'without a catch-all, the first files paragraph',
      dep5(['Files: lib/*\nCopyright: x\nLicense: Zlib', 'Files: doc/*\nLicense: CC-BY-4.0']),
      'Zlib',
    ],
    [
      'a stand-alone licence paragraph is not a files paragraph',
      dep5(['License: GPL-3\n text', 'Files: *\nCopyright: x\nLicense: MIT']),
      'MIT',
    ],
    [
      'a free-form file with a licence line',
      'Copyright 1999 Someone\n\nLicense: public-domain\n',
      'public-domain',
    ],
    [
      'a free-form file without one',
      'This package was debianized by someone.\nCopyright 2001.',
      '',
    ],
  ])('%s', (_name, text, expected) => {
    expect(licenseFromCopyright(text)).toBe(expected);
  });

  it('reads owners from dpkg output, one package list per path', () => {
    const output = [
      'libwebkit2gtk-4.1-0:amd64: /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.19.9',
      'libc6-dev:amd64, libc6-dev:i386: /usr/include/stdio.h',
      'dpkg-query: no path found matching pattern /usr/lib/x86_64-linux-gnu/libz.so.1',
      'diversion by foo from: /usr/bin/bar',
      'nlohmann-json3-dev: /usr/share/cmake/nlohmann_json',
    ].join('\n');
    expect(Object.fromEntries(ownersFromDpkgSearch(output))).toEqual({
      '/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.19.9': ['libwebkit2gtk-4.1-0'],
      '/usr/include/stdio.h': ['libc6-dev', 'libc6-dev'],
      '/usr/share/cmake/nlohmann_json': ['nlohmann-json3-dev'],
    });
  });

  it('traces a linked library to its runtime package and copyright file', () => {
    // The development link (.so) belongs to the -dev package; the real file to the runtime one.
    const entries = debNoticeEntries([
      '/usr/lib/x86_64-linux-gnu/libsqlite3.so',
      '/nonexistent.so',
    ]);
    expect(entries).toHaveLength(1);
    const [sqlite] = entries;
    expect(sqlite.name).toBe('libsqlite3-0');
    expect(sqlite.id).toBe(`deb:libsqlite3-0@${sqlite.version}`);
    expect(sqlite.ecosystem).toBe('deb');
    expect(sqlite.license).toBe('public-domain');
    expect(sqlite.licenseText).toContain('Files: *');
  });
});

describe('npm packages of the bundle', () => {
  const root = mkdtempSync(path.join(tmpdir(), 'quorvel-notices-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  const write = (file: string, text: string) => {
    mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    writeFileSync(path.join(root, file), text);
  };

  it.each([
    ['/p/node_modules/vue/dist/vue.js', '/p/node_modules/vue'],
    ['/p/node_modules/@vue/shared/dist/x.js?commonjs', '/p/node_modules/@vue/shared'],
    ['\0/p/node_modules/a/node_modules/b/index.js', '/p/node_modules/a/node_modules/b'],
    ['/p/ui/main.ts', null],
    ['\0plugin-vue:export-helper', null],
    ['/p/node_modules/@scope', null],
  ])('module %j belongs to %j', (id, expected) => {
    expect(packageRootOf(id)).toBe(expected);
  });

  it.each([
    [{ license: 'MIT' }, 'MIT'],
    [{ license: { type: 'ISC' } }, 'ISC'],
    [{ licenses: [{ type: 'MIT' }, { type: 'Apache-2.0' }] }, '(MIT OR Apache-2.0)'],
    [{ licenses: [{ type: 'BSD' }] }, 'BSD'],
    [{}, ''],
  ])('licence of %j is %j', (manifest, expected) => {
    expect(licenseOf(manifest)).toBe(expected);
  });

  it.each([
    [{ homepage: 'https://vuejs.org' }, 'https://vuejs.org'],
    [{ repository: 'vuejs/core' }, 'https://github.com/vuejs/core'],
    [{ repository: { url: 'git+https://github.com/a/b.git' } }, 'https://github.com/a/b'],
    [{ repository: { url: 'git://github.com/a/b.git' } }, 'https://github.com/a/b'],
    [{ homepage: 'javascript:alert(1)' }, null],
    [{}, null],
  ])('home page of %j is %j', (manifest, expected) => {
    expect(homepageOf(manifest)).toBe(expected);
  });

  it('lists each package and version once with its licence files, skipping our own modules', () => {
    write(
      'node_modules/lib-a/package.json',
      JSON.stringify({ name: 'lib-a', version: '1.2.3', license: 'MIT' }),
    );
    write('node_modules/lib-a/LICENSE', 'MIT text\r\n');
    write('node_modules/lib-a/dist/package.json', JSON.stringify({ type: 'module' }));
    write(
      'node_modules/@s/b/package.json',
      JSON.stringify({ name: '@s/b', version: '2.0.0', license: 'MIT OR Apache-2.0' }),
    );
    write('node_modules/@s/b/LICENSE-MIT', 'mit part');
    write('node_modules/@s/b/LICENSE-APACHE', 'apache part');
    write(
      'node_modules/lib-a/node_modules/lib-a/package.json',
      JSON.stringify({ name: 'lib-a', version: '0.9.0' }),
    );
    write('node_modules/broken/package.json', '{');

    const entries = npmNoticeEntries([
      path.join(root, 'node_modules/lib-a/dist/index.js'),
      path.join(root, 'node_modules/lib-a/dist/other.js'),
      path.join(root, 'node_modules/@s/b/index.js'),
      path.join(root, 'node_modules/lib-a/node_modules/lib-a/index.js'),
      path.join(root, 'node_modules/broken/index.js'),
      path.join(root, 'ui/main.ts'),
    ]);
    expect(entries).toEqual([
      {
        id: 'npm:@s/b@2.0.0',
        ecosystem: 'npm',
        name: '@s/b',
        version: '2.0.0',
        license: 'MIT OR Apache-2.0',
        licenseText: 'apache part\n\nmit part',
        homepage: null,
      },
      {
        id: 'npm:lib-a@0.9.0',
        ecosystem: 'npm',
        name: 'lib-a',
        version: '0.9.0',
        license: '',
        licenseText: null,
        homepage: null,
      },
      {
        id: 'npm:lib-a@1.2.3',
        ecosystem: 'npm',
        name: 'lib-a',
        version: '1.2.3',
        license: 'MIT',
        licenseText: 'MIT text',
        homepage: null,
      },
    ]);
  });
});
