// A signed demo release on the development release server, for the update suites.
//
//   const release = await startDevRelease({ version: '0.20.0', notes: '...' });
//   launchDesktop({ env: release.appEnv }) ... await release.stop();
//
// The package is a stand-in with the Debian archive magic (the install step is captured, not
// run), signed with a key pair made for this run.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot } from './paths';

const buildDir = path.join(repoRoot, 'build');
export const releaseTool = (): string =>
  process.env.QUORVEL_RELEASE_BIN ?? path.join(buildDir, 'tools/release/quorvel-release');
export const devReleaseServer = (): string =>
  process.env.QUORVEL_DEV_RELEASE_BIN ??
  path.join(buildDir, 'tools/dev-release/quorvel-dev-release');

export interface DevRelease {
  dir: string;
  packagePath: string;
  packageBytes: Buffer;
  endpoint: string;
  /** Environment for the app: endpoint, key, captured installer, temporary folder. */
  appEnv: Record<string, string>;
  captureFile: string;
  tempDir: string;
  log(): string;
  stop(): Promise<void>;
}

export async function startDevRelease(options: {
  version: string;
  notes?: string;
  packageBytes?: number;
  chunkDelayMs?: number;
}): Promise<DevRelease> {
  const dir = mkdtempSync(path.join(tmpdir(), 'quorvel-dev-release-'));
  const files = path.join(dir, 'files');
  const tempDir = path.join(dir, 'tmp');
  execFileSync('mkdir', ['-p', files, tempDir]);
  const tool = releaseTool();
  execFileSync(tool, [
    'keygen',
    '--secret-key',
    path.join(dir, 'key'),
    '--public-key',
    path.join(dir, 'key.pub'),
  ]);
  const pubkey = execFileSync(tool, ['pubkey', '--public-key', path.join(dir, 'key.pub')], {
    encoding: 'utf8',
  }).trim();
  const packagePath = path.join(files, `quorvel_${options.version}_amd64.deb`);
  const packageBytes = Buffer.concat([
    Buffer.from('!<arch>\n'),
    randomBytes(options.packageBytes ?? 400_000),
  ]);
  writeFileSync(packagePath, packageBytes);
  execFileSync(tool, [
    'sign',
    '--secret-key',
    path.join(dir, 'key'),
    '--version',
    options.version,
    packagePath,
  ]);
  const args = [
    'manifest',
    '--version',
    options.version,
    '--url-base',
    '{{server}}/files',
    '--platform',
    `linux-x86_64=${packagePath}`,
    '--out',
    path.join(files, 'stable.json'),
  ];
  if (options.notes !== undefined) args.push('--notes', options.notes);
  execFileSync(tool, args);

  const child: ChildProcess = spawn(
    devReleaseServer(),
    ['--dir', files, '--port', '0', '--chunk-delay-ms', String(options.chunkDelayMs ?? 60)],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => (stderr += chunk.toString('utf8')));
  const port = await new Promise<number>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', (line) => {
      const match = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
      else reject(new Error(`unexpected first line: ${line}`));
    });
    child.once('exit', (code) =>
      reject(new Error(`quorvel-dev-release exited (${code}): ${stderr}`)),
    );
  });
  const endpoint = `http://127.0.0.1:${port}/updates/stable.json`;
  const captureFile = path.join(dir, 'installer-command.json');
  return {
    dir,
    packagePath,
    packageBytes,
    endpoint,
    captureFile,
    tempDir,
    appEnv: {
      QUORVEL_UPDATE_ENDPOINT: endpoint,
      QUORVEL_UPDATE_PUBKEY: pubkey,
      QUORVEL_UPDATE_INSTALL_CAPTURE: captureFile,
      TMPDIR: tempDir,
    },
    log: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => child.once('exit', resolve));
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
