// On-demand start-up benchmark in the real app (needs Xvfb):
//   tools/with-keyring.sh xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/startup/vitest.config.ts
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/startup/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
  },
});
