import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const screenshotDir =
  process.env.QUORVEL_SCREENSHOT_DIR ?? path.join(repoRoot, 'test-results', 'screenshots');
export const uiDistDir = process.env.QUORVEL_UI_DIST ?? path.join(repoRoot, 'build', 'ui-dist');
