// On-demand benchmark of the command bridge inside the real app (needs Xvfb):
//   xvfb-run -a npx vitest run -c bench/bridge/vitest.config.ts
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/bridge/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
