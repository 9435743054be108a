// On-demand benchmark of the command bridge inside the real app (needs Xvfb):
//   tools/with-keyring.sh xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/bridge/vitest.config.ts
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/bridge/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
