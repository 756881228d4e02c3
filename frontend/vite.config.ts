import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig({
  // svelteTesting: component tests get Svelte's browser build and a clean DOM.
  plugins: [svelte(), svelteTesting()],
  build: {
    // The shell embeds every output file; inlining nothing keeps the
    // content-security policy free of inline scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  // The code worker loads its grammars on demand, as modules of their own.
  worker: { format: 'es' },
  test: {
    include: ['src/**/*.test.ts'],
    // Component tests load the editor and the page's styles; on a machine
    // busy with other builds the first one can take many seconds.
    testTimeout: 30000,
  },
});
