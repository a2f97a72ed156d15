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

// The window is shown once the page is drawn in its own fonts, and the fonts of the first screen are only
// asked for once the script has rendered it and the layout finds text in them. Named in the page's head,
// they and the stage's pictures load while the script is still being read.
const FIRST_SCREEN = [
  {
    as: 'font',
    type: 'font/woff2',
    test: /^assets\/(inter-latin-(400|600|700)|cinzel-latin-(700|900))-normal-.*\.woff2$/,
  },
  { as: 'image', type: 'image/webp', test: /^assets\/background(-blur)?-[^/]*\.webp$/ },
];
function preloadFirstScreen(): Plugin {
  return {
    name: 'preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {}).sort();
        return FIRST_SCREEN.flatMap(({ as, type, test }) =>
          files
            .filter((f) => test.test(f))
            .map((f) => ({
              tag: 'link',
              attrs: { rel: 'preload', href: `./${f}`, as, type, ...(as === 'font' ? { crossorigin: '' } : {}) },
              injectTo: 'head' as const,
            })),
        );
      },
    },
  };
}

// The page is embedded in the launcher and served from memory: every asset must be a
// file of its own under /assets (no inlined data, no code splitting, no external URL).
export default defineConfig(({ command, mode }) => ({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [preloadFirstScreen(), ...(command === 'serve' || mode === 'sample' ? [previewEntry()] : [])],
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
