import { defineConfig } from 'vitest/config';

// End-to-end suites: the real desktop app under WebDriver, and the browser preview in
// Chromium. They start real processes, so files run one at a time.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 90000,
    hookTimeout: 90000,
    globalSetup: ['tests/e2e/support/global-setup.ts'],
  },
});
