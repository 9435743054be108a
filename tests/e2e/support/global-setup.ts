import { mkdir } from 'node:fs/promises';
import { screenshotDir } from './paths';

export async function setup(): Promise<void> {
  await mkdir(screenshotDir, { recursive: true });
}

export function teardown(): void {
  console.log(`\nScreenshots: ${screenshotDir}`);
}
