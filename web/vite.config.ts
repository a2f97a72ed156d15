import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The page the launcher embeds starts at src/main.tsx. The dev server and `--mode sample` build the
// preview instead (src/preview.tsx): the same page answered from sample data in an ordinary browser.
function previewEntry(): Plugin {
  return {
    name: 'vl-preview-entry',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replace('/src/main.tsx', '/src/preview.tsx'),
    },
  };
}

// The page is embedded in the launcher and served from memory: every asset must be a
// file of its own under /assets (no inlined data, no code splitting, no external URL).
export default defineConfig(({ command, mode }) => ({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: command === 'serve' || mode === 'sample' ? [previewEntry()] : [],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: 'es2020',
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    // A loaded two-core machine can take seconds to import a test file; no test here measures time.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
}));
