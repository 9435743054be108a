// On-demand benchmark of the pipeline board in the real app (needs Xvfb and build/shell/quorvel):
//   xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run -c bench/pipeline/vitest.config.ts
import { defineConfig } from 'vitest/config';
import base from '../../vite.config';

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ['bench/pipeline/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 3_600_000,
    hookTimeout: 600_000,
  },
});
