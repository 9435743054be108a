// Vitest configuration for the duplicate-finding benchmark: the project's settings, only
// bench files.
import { defineConfig } from 'vitest/config';
import base from '../../vite.config';

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ['bench/duplicates/**/*.bench.ts'],
    testTimeout: 1_800_000,
    hookTimeout: 600_000,
  },
});
