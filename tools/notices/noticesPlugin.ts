// Vite plugin that writes "open-source-notices.json" into the build output: every npm
// package with code in the bundle, and, when the build names the shell's linked library
// files (QUORVEL_NATIVE_LIBRARIES_FILE, one path a line, written by CMake), the Debian
// packages that provide them. Nothing is listed by hand, so a new dependency appears by
// itself. The output depends only on the inputs: entries are sorted and the time stamp is
// SOURCE_DATE_EPOCH, else the time of the last commit.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';
import type { NoticeEntry, NoticesFile } from '../../ui/settings/licenseNotices';
import { debNoticeEntries } from './debNotices';
import { npmNoticeEntries } from './npmNotices';

export const NOTICES_FILE_NAME = 'open-source-notices.json';

function generationTime(root: string): string {
  const fromEnv = Number(process.env.SOURCE_DATE_EPOCH);
  if (process.env.SOURCE_DATE_EPOCH && Number.isFinite(fromEnv)) {
    return new Date(fromEnv * 1000).toISOString();
  }
  try {
    const seconds = Number(
      execFileSync('git', ['log', '-1', '--format=%ct'], {
        cwd: root,
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      }).trim(),
    );
    if (Number.isFinite(seconds) && seconds > 0) return new Date(seconds * 1000).toISOString();
  } catch {
    // not a checkout
  }
  return new Date(0).toISOString();
}

function nativeLibraryFiles(): string[] {
  const listFile = process.env.QUORVEL_NATIVE_LIBRARIES_FILE;
  if (!listFile) return [];
  return readFileSync(listFile, 'utf8')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function buildNoticesFile(
  moduleIds: Iterable<string>,
  nativeFiles: readonly string[],
  generatedAt: string,
): NoticesFile {
  const entries: NoticeEntry[] = [...npmNoticeEntries(moduleIds), ...debNoticeEntries(nativeFiles)];
  return { generatedAt, entries };
}

export function openSourceNotices(options: { root: string }): Plugin {
  let viteRoot = options.root;
  return {
    name: 'quorvel-open-source-notices',
    apply: 'build',
    configResolved(config) {
      viteRoot = config.root;
    },
    generateBundle(_output, bundle) {
      const moduleIds = new Set<string>();
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk') {
          for (const id of Object.keys(item.modules)) moduleIds.add(id);
        } else {
          // Files that style sheets refer to (fonts, images) are assets named after their source.
          for (const name of item.originalFileNames ?? [])
            moduleIds.add(path.resolve(viteRoot, name));
        }
      }
      // Style sheets and other non-script modules leave no trace in the chunks.
      for (const id of this.getModuleIds()) {
        if (/\.(css|woff2?|ttf|otf)(\?|$)/.test(id)) moduleIds.add(id);
      }
      const file = buildNoticesFile(moduleIds, nativeLibraryFiles(), generationTime(options.root));
      this.emitFile({
        type: 'asset',
        fileName: NOTICES_FILE_NAME,
        source: `${JSON.stringify(file, null, 1)}\n`,
      });
    },
  };
}
