// The same front end in a plain browser: it starts without the bridge.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchPreview, type Preview } from './support/preview';

describe('browser preview', () => {
  let preview: Preview;

  beforeAll(async () => {
    preview = await launchPreview();
  });

  afterAll(async () => {
    await preview?.close();
  });

  it('starts without the bridge and without the desktop marker', async () => {
    const errors: string[] = [];
    preview.page.on('pageerror', (error) => errors.push(error.message));
    await preview.page.goto(`${preview.url}/leads`);
    await preview.page.waitForSelector('#app');
    expect(await preview.page.title()).toBe('Quorvel Desktop');
    expect(
      await preview.page.evaluate(() => 'Quorvel' + typeof (window as never)['__QUORVEL_BRIDGE__']),
    ).toBe('Quorvelundefined');
    expect(
      await preview.page.evaluate(() => (window as never)['__QUORVEL_DESKTOP__']),
    ).toBeUndefined();
    expect(await preview.page.evaluate(() => document.documentElement.dataset.quorvelTheme)).toBe(
      'dark',
    );
    expect(errors).toEqual([]);
    await preview.screenshot('preview-start');
  });

  it('shows a red badge and forgets the collapsed sidebar on reload', async () => {
    const { page } = preview;
    await page.goto(`${preview.url}/`);
    const summary = page.getByTestId('session-summary');
    await summary.waitFor();
    expect(await summary.textContent()).toBe('Plugins: 1 · Cloud: not signed in · Mode: Free');
    expect(await page.getByTestId('status-dot').getAttribute('data-badge')).toBe('red');
    expect(await page.getByTestId('status-line').textContent()).toBe('No connection available');
    await page.getByTestId('sidebar-toggle').click();
    await page.locator('.frame--collapsed').waitFor();
    await preview.screenshot('preview-collapsed');
    await page.reload();
    await summary.waitFor();
    expect(await page.locator('.frame--collapsed').count()).toBe(0);
    expect(await page.getByTestId('sidebar-toggle').getAttribute('aria-expanded')).toBe('true');
  });
});
