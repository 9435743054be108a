// Vitest configuration for the leads benchmarks: the project's settings, only bench files.
import { defineConfig } from 'vitest/config';
import base from '../../vite.config';

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ['bench/leads/**/*.bench.ts'],
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
