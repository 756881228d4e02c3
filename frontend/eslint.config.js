// Lint rules for the page: the recommended sets of JavaScript, TypeScript and
// Svelte; formatting is Prettier's business.
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';

export default ts.config(
  js.configs.recommended,
  ...ts.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      // A leading underscore names an argument a signature needs but the body does not.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      // The page's state holds Sets and Maps that are replaced whole on a change, never
      // changed in place; plain ones are what it wants, and local ones are no state.
      'svelte/prefer-svelte-reactivity': 'off',
      // State that an effect sets once the DOM is drawn (a measured height, a prop
      // taken over after the editor has it) must not become a derived, which runs before.
      'svelte/prefer-writable-derived': 'off',
    },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: ts.parser } },
  },
  {
    files: ['e2e/**', 'scripts/**', '*.config.*'],
    languageOptions: { globals: { ...globals.node } },
  },
  { ignores: ['dist/', 'node_modules/'] },
);
