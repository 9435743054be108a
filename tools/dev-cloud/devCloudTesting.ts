// Test helpers around the development cloud server, for Vitest files of the front end.
//
//   const cloud = await startDevCloud({ tenantId, email, leads: 250 });   // seeded, free port
//   cloud.baseUrl ... await cloud.stop();
//   const stub = await startStubApi((req, res) => { res.writeHead(500); res.end('<html>'); });
//
// The binary comes from QUORVEL_DEV_CLOUD_BIN, or `<repo>/build/tools/dev-cloud/quorvel-dev-cloud`.
// Every answer of the stub carries CORS headers for the test page, whose fetch enforces them.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function devCloudBinary(): string {
  const binary =
    process.env.QUORVEL_DEV_CLOUD_BIN ||
    path.join(repoRoot, 'build/tools/dev-cloud/quorvel-dev-cloud');
  if (!existsSync(binary)) {
    throw new Error(
      `quorvel-dev-cloud not found at ${binary}. Build it first: ` +
        'cmake -S . -B build -DQUORVEL_BUILD_APP=OFF -DQUORVEL_SANITIZED_TESTS=OFF && ' +
        'cmake --build build --target quorvel-dev-cloud (or set QUORVEL_DEV_CLOUD_BIN).',
    );
  }
  return binary;
}

export interface DevCloudSeed {
  tenantId: string;
  email: string;
  leads?: number;
}

export interface DevCloud {
  baseUrl: string;
  dataFile: string;
  /** What the server wrote to stderr so far (its request log). */
  log(): string;
  /** Adds a tenant, user and leads to the running server's data file. */
  seed(seed: DevCloudSeed): Promise<void>;
  stop(): Promise<void>;
}

function runSeed(binary: string, dataFile: string, seed: DevCloudSeed): Promise<void> {
  const args = ['seed', '--data', dataFile, '--tenant', seed.tenantId, '--email', seed.email];
  args.push('--leads', String(seed.leads ?? 0));
  return new Promise((resolve, reject) => {
    execFile(binary, args, (error, _stdout, stderr) => {
      if (error) reject(new Error(`quorvel-dev-cloud seed failed: ${stderr || error.message}`));
      else resolve();
    });
  });
}

/** Starts the server on a free loopback port with a new data file, seeded when asked. */
export async function startDevCloud(
  seed?: DevCloudSeed,
  options: { serverArgs?: string[] } = {},
): Promise<DevCloud> {
  const binary = devCloudBinary();
  const dir = mkdtempSync(path.join(tmpdir(), 'quorvel-dev-cloud-'));
  const dataFile = path.join(dir, 'cloud.db');
  if (seed) await runSeed(binary, dataFile, seed);

  const child: ChildProcess = spawn(
    binary,
    ['--port', '0', '--data', dataFile, ...(options.serverArgs ?? [])],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => {
    stderr += chunk.toString('utf8');
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));

  const port = await new Promise<number>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => {
      const match = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
      else reject(new Error(`unexpected first line from quorvel-dev-cloud: ${line}`));
    });
    child.once('error', reject);
    child.once('exit', (code) =>
      reject(new Error(`quorvel-dev-cloud exited (${code}): ${stderr}`)),
    );
  });

  return {
    baseUrl: `http://127.0.0.1:${port}`,
    dataFile,
    log: () => stderr,
    seed: (more) => runSeed(binary, dataFile, more),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export interface StubApi {
  baseUrl: string;
  /** Paths with query of the requests received, preflights excluded. */
  requests: { method: string; url: string; headers: http.IncomingHttpHeaders; body: string }[];
  stop(): Promise<void>;
}

/** A tiny HTTP server answering with whatever the test wants (non-JSON pages, empty objects...). */
export async function startStubApi(
  answer: (req: http.IncomingMessage, res: http.ServerResponse, body: string) => void,
): Promise<StubApi> {
  const requests: StubApi['requests'] = [];
  const server = http.createServer((req, res) => {
    const origin = req.headers.origin;
    if (origin) {
      res.setHeader('Access-Control-Allow-Origin', origin);
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PATCH, OPTIONS');
      res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, X-Tenant-ID');
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')));
    req.on('end', () => {
      requests.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body });
      answer(req, res, body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests,
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** Answers one JSON body with the given status. */
export function sendJson(res: http.ServerResponse, status: number, body: unknown): void {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}
