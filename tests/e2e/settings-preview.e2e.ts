// Cloud sign-in end to end against the development cloud server. The cloud address is
// fixed when the front end is built, so this suite builds the front end for the server it
// starts and drives it in the browser preview (Chromium); the desktop build of the test
// run has no cloud address, which the desktop suite checks.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDevCloud, type DevCloud } from '../../tools/dev-cloud/devCloudTesting';
import { repoRoot } from './support/paths';
import { launchPreview, type Preview } from './support/preview';

const TENANT = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';
const EMAIL = 'seller@example.com';

describe('cloud sign-in against the development server (browser preview)', () => {
  let cloud: DevCloud;
  let preview: Preview;
  let outDir: string;

  beforeAll(async () => {
    cloud = await startDevCloud({ tenantId: TENANT, email: EMAIL });
    outDir = mkdtempSync(path.join(tmpdir(), 'quorvel-ui-cloud-'));
    execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], {
      cwd: repoRoot,
      env: { ...process.env, QUORVEL_UI_OUT_DIR: outDir, VITE_QUORVEL_API_BASE_URL: cloud.baseUrl },
      stdio: 'ignore',
    });
    preview = await launchPreview(outDir);
  }, 240000);

  afterAll(async () => {
    await preview?.close();
    await cloud?.stop().catch(() => undefined);
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  const page = () => preview.page;
  const error = () => page().locator('[data-testid="premium-error"]');

  async function fill(email: string, tenant: string): Promise<void> {
    await page().locator('[data-testid="premium-email"]').fill(email);
    await page().locator('[data-testid="premium-tenant"]').fill(tenant);
  }

  it('shows only the sections of the browser preview and falls back from a desktop-only one', async () => {
    await page().goto(`${preview.url}/settings#settings-updates`);
    await page().locator('[role="tablist"]').waitFor();
    expect(
      await page()
        .locator('[role="tab"]')
        .evaluateAll((tabs) => tabs.map((t) => (t as HTMLElement).dataset.section)),
    ).toEqual(['premium', 'locale', 'leadDefaults', 'display', 'flags', 'ai']);
    expect(
      await page().locator('[role="tab"][aria-selected="true"]').getAttribute('data-section'),
    ).toBe('premium');
    expect(new URL(page().url()).hash).toBe('#settings-premium');
  });

  it('checks the inputs before sending, one message at a time', async () => {
    const cases: Array<[string, string, string]> = [
      ['', '', 'Enter a valid email address.'],
      ['a..b@example.com', TENANT, 'Enter a valid email address.'],
      [EMAIL, 'not-a-uuid', 'Tenant ID must be a valid UUID.'],
    ];
    for (const [email, tenant, message] of cases) {
      await fill(email, tenant);
      await page().locator('[data-testid="premium-request"]').click();
      expect(await error().textContent()).toContain(message);
    }
    await page().locator('[data-testid="premium-code"]').fill('123');
    await page().locator('[data-testid="premium-verify"]').click();
    expect(await error().textContent()).toContain('Paste the full one-time code (UUID).');
    // An upper-case tenant id passes the check (the server answers for itself).
    await fill(EMAIL, TENANT.toUpperCase());
    await page().locator('[data-testid="premium-request"]').click();
    await page().waitForFunction(
      () => !document.querySelector('[data-testid="premium-request"]')?.hasAttribute('disabled'),
    );
    expect(
      (await error().count()) === 0 || !(await error().textContent())?.includes('Tenant ID'),
    ).toBe(true);
  });

  it('signs in with the one-time code, tests the session and signs out', async () => {
    await fill(`  ${EMAIL}  `, TENANT);
    await page().locator('[data-testid="premium-request"]').click();
    const codeLine = page().locator('[data-testid="premium-code-dev"]');
    await codeLine.waitFor();
    const code = await page().locator('[data-testid="premium-code"]').inputValue();
    expect(code).toMatch(/^[0-9a-f-]{36}$/);
    expect(await codeLine.textContent()).toContain(`Code (MVP response): ${code}`);
    expect(cloud.log()).toContain('POST /v1/auth/magic-link/request');
    await preview.screenshot('settings-premium-code-preview');

    await page().locator('[data-testid="premium-verify"]').click();
    const signedIn = page().locator('[data-testid="premium-signed-in"]');
    await signedIn.waitFor();
    expect(await signedIn.textContent()).toContain(`Signed in as ${EMAIL}`);
    expect(await signedIn.textContent()).toContain(`Tenant: ${TENANT}`);
    expect(await codeLine.count()).toBe(0);

    await page().locator('[data-testid="premium-test"]').click();
    await page().locator('[data-testid="premium-ping-ok"]').waitFor();
    expect(await page().locator('[data-testid="premium-ping-ok"]').textContent()).toContain(
      'API session OK.',
    );
    await preview.screenshot('settings-premium-signed-in-preview');

    await page().locator('[data-testid="premium-logout"]').click();
    await page().locator('[data-testid="premium-email"]').waitFor();
    expect(await page().locator('[data-testid="premium-email"]').inputValue()).toBe(EMAIL);
    expect(await page().locator('[data-testid="premium-code"]').inputValue()).toBe('');

    // The code worked once.
    await page().locator('[data-testid="premium-code"]').fill(code);
    await page().locator('[data-testid="premium-verify"]').click();
    await error().waitFor();
    expect(await error().textContent()).toContain('Code expired or already used.');
  });

  it('reports an expired session and an unreachable server', async () => {
    await page().evaluate(
      ([tenant, email]) =>
        localStorage.setItem(
          'quorvel_premium_session_v1',
          JSON.stringify({ token: 'not-a-token', tenantId: tenant, userId: 'u1', email }),
        ),
      [TENANT, EMAIL],
    );
    await page().reload();
    await page().locator('[data-testid="premium-test"]').click();
    await error().waitFor();
    expect(await error().textContent()).toContain(
      'Session has expired or is invalid. Sign in again.',
    );
    await page().locator('[data-testid="premium-logout"]').click();

    await cloud.stop();
    await fill(EMAIL, TENANT);
    await page().locator('[data-testid="premium-request"]').click();
    await error().waitFor();
    expect(await error().textContent()).toContain('Could not reach the API.');
  });
});
