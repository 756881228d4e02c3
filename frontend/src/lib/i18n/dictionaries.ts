// The dictionaries: one JSON file per area and language under
// src/locales/<locale>/<area>.json, all bundled with the page so no language
// is ever loaded later. A file holds a tree of names; a message's key is its
// dotted path ("toast.folderCreated").

type Tree = { [name: string]: string | Tree };

export type Dictionary = Map<string, string>;

function flatten(tree: Tree, prefix: string, into: Dictionary, source: string): void {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') {
      if (into.has(key)) throw new Error(`dictionary key ${key} is defined twice (again in ${source})`);
      into.set(key, value);
    } else {
      flatten(value, key, into, source);
    }
  }
}

// Merges dictionary files given by path into one dictionary per locale.
export function buildDictionaries(files: Record<string, unknown>): Map<string, Dictionary> {
  const byLocale = new Map<string, Dictionary>();
  for (const [path, tree] of Object.entries(files).sort(([a], [b]) => (a < b ? -1 : 1))) {
    const m = /\/locales\/([^/]+)\/[^/]+\.json$/.exec(path);
    if (!m) continue;
    let dict = byLocale.get(m[1]);
    if (!dict) byLocale.set(m[1], (dict = new Map()));
    flatten(tree as Tree, '', dict, path);
  }
  return byLocale;
}

export const dictionaryFiles: Record<string, unknown> = import.meta.glob('/src/locales/*/*.json', {
  eager: true,
  import: 'default',
});

export const dictionaries = buildDictionaries(dictionaryFiles);
