// Starts the real desktop app under WebKitWebDriver with a throw-away profile.
//
// The test command runs under xvfb-run, so DISPLAY is set. Each launch gets fresh
// HOME/XDG_* folders unless a profile is passed in (to restart with the same data).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { WebDriverSession } from './webdriver';
import { repoRoot, screenshotDir } from './paths';

export interface Profile {
  root: string;
  home: string;
  dataHome: string;
  stateHome: string;
  /** The app's own data folder: database, session file, web view data. */
  appDataDir: string;
  logFile: string;
}

export interface LaunchOptions {
  profile?: Profile;
  env?: Record<string, string>;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

export async function createProfile(): Promise<Profile> {
  const root = await mkdtemp(path.join(os.tmpdir(), 'quorvel-e2e-'));
  const profile: Profile = {
    root,
    home: path.join(root, 'home'),
    dataHome: path.join(root, 'data'),
    stateHome: path.join(root, 'state'),
    appDataDir: path.join(root, 'data', 'com.tradewisp.desktop'),
    logFile: path.join(root, 'state', 'com.tradewisp.desktop', 'logs', 'quorvel.log'),
  };
  await mkdir(profile.home, { recursive: true });
  return profile;
}

export function profileEnv(profile: Profile): Record<string, string> {
  return {
    HOME: profile.home,
    XDG_DATA_HOME: profile.dataHome,
    XDG_STATE_HOME: profile.stateHome,
    XDG_CONFIG_HOME: path.join(profile.root, 'config'),
    XDG_CACHE_HOME: path.join(profile.root, 'cache'),
    // Known container pitfalls of WebKitGTK: no bubblewrap, software GL.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
  };
}

export const appBinary = (): string =>
  process.env.QUORVEL_APP_BIN ?? path.join(repoRoot, 'build', 'shell', 'quorvel');

export class DesktopApp {
  constructor(
    readonly session: WebDriverSession,
    readonly profile: Profile,
    private readonly driver: ChildProcess,
  ) {}

  /** Saves a PNG under the screenshot folder and returns its path. */
  async screenshot(name: string): Promise<string> {
    // WebKit takes the snapshot at the next rendering update, and a page that shows no
    // change (the footer clock changes once a minute) would keep the call waiting. A
    // 1-pixel element animates while the snapshot is taken.
    await this.session.execute(
      `if (!document.getElementById('__e2e_repaint')) {
         const style = document.createElement('style');
         style.id = '__e2e_repaint_style';
         style.textContent = '@keyframes __e2e_blink { from { opacity: 0.02 } to { opacity: 0.03 } }';
         document.head.appendChild(style);
         const dot = document.createElement('div');
         dot.id = '__e2e_repaint';
         dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;background:#888;' +
           'pointer-events:none;z-index:2147483647;animation:__e2e_blink 0.1s linear infinite alternate';
         document.body.appendChild(dot);
       }`,
    );
    try {
      return await this.session.screenshot(path.join(screenshotDir, `${name}.png`));
    } finally {
      await this.session.execute(
        "document.getElementById('__e2e_repaint')?.remove(); document.getElementById('__e2e_repaint_style')?.remove();",
      );
    }
  }

  /** Waits until the page has loaded and the root element exists. */
  async ready(): Promise<void> {
    await this.session.until(
      "return document.readyState === 'complete' && !!document.getElementById('app')",
    );
  }

  /** Calls a bridge command from the page; resolves with {ok, value} or {ok: false, error}. */
  invoke(
    cmd: string,
    args: Record<string, unknown> = {},
  ): Promise<{ ok: boolean; value?: unknown; error?: string }> {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__QUORVEL_BRIDGE__.invoke(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      [cmd, args],
    );
  }

  async close(options: { keepProfile?: boolean } = {}): Promise<void> {
    try {
      await this.session.close();
    } catch {
      // The app may already be gone.
    }
    this.driver.kill('SIGTERM');
    await new Promise((resolve) => setTimeout(resolve, 200));
    if (!options.keepProfile) await rm(this.profile.root, { recursive: true, force: true });
  }
}

export async function launchDesktop(options: LaunchOptions = {}): Promise<DesktopApp> {
  const profile = options.profile ?? (await createProfile());
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...profileEnv(profile), ...options.env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverErrors = '';
  driver.stderr?.on('data', (chunk) => (driverErrors += chunk));
  const baseUrl = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      const status = await fetch(`${baseUrl}/status`);
      if (status.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline || driver.exitCode !== null)
      throw new Error(`WebKitWebDriver did not start: ${driverErrors}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const session = await WebDriverSession.create(baseUrl, {
    'webkitgtk:browserOptions': { binary: appBinary(), args: ['--automation'] },
  });
  const app = new DesktopApp(session, profile, driver);
  await app.ready();
  return app;
}
