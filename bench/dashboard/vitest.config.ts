// Vitest configuration for the dashboard benchmarks: the project's settings, only bench files.
import { defineConfig } from 'vitest/config';
import base from '../../vite.config';

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ['bench/dashboard/**/*.bench.ts'],
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 900_000,
  },
});
