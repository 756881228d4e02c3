// The text of the page's own source files, for tests that check styles: the
// test runner stands style sheets in for empty modules, so they are read from
// disk. Paths are as Vite names them ("/src/…"), relative to the page folder.

// Without Node's type declarations the file module is imported by name.
const FS_MODULE = 'node:fs';

export async function readSources(paths: string[]): Promise<Record<string, string>> {
  const fs = await import(/* @vite-ignore */ FS_MODULE);
  return Object.fromEntries(paths.map((p) => [p, fs.readFileSync(`.${p}`, 'utf8') as string]));
}

// Every style sheet and component of the page.
export const styleSourcePaths = Object.keys(import.meta.glob('/src/**/*.{svelte,css}'));
