import { defineConfig } from 'vitest/config';

// React's JSX goes through esbuild's automatic runtime; no plug-in is needed for a
// production build, and the dev server is only a convenience.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts stay files under /assets/ (never data URLs) so the program can serve each subset
    // on demand; the page must also stay free of inline scripts for the content policy.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
