// On-demand memory benchmark of the real app against the floor page (needs Xvfb):
//   tools/with-keyring.sh xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/memory/vitest.config.ts
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['bench/memory/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
  },
});
