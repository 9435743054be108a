import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { openSourceNotices } from './tools/notices/noticesPlugin';
import { preloadFonts } from './tools/vite/preloadFonts';

const rootDir = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.env.QUORVEL_UI_OUT_DIR ?? path.join(rootDir, 'dist');

export default defineConfig({
  root: path.join(rootDir, 'ui'),
  publicDir: path.join(rootDir, 'ui/public'),
  envDir: rootDir,
  envPrefix: ['VITE_', 'FEATURE_'],
  plugins: [vue(), openSourceNotices({ root: rootDir }), preloadFonts()],
  define: {
    // Messages are plain text with {name} placeholders, compiled by our own compiler.
    __VUE_I18N_LEGACY_API__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'true',
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'true',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
  },
  resolve: { alias: { '@': path.join(rootDir, 'ui') } },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts and icons stay files: the shell serves them from its embedded table.
    assetsInlineLimit: 0,
    target: 'es2022',
    reportCompressedSize: false,
  },
  server: { port: 5173, strictPort: true },
  preview: { port: 4173, strictPort: false },
  test: {
    root: rootDir,
    include: ['ui/**/*.test.ts', 'tools/**/*.test.ts'],
    environment: 'happy-dom',
    testTimeout: 20000,
    hookTimeout: 30000,
  },
});
