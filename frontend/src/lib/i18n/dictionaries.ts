// The dictionaries: one JSON file per area and language under
// src/locales/<locale>/<area>.json, all bundled with the page so no language
// is ever fetched later. A file holds a tree of names; a message's key is its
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

// The files as their text: the page's script carries them as strings, and a
// language's files are parsed the first time a lookup needs that language,
// so the page's start parses the dictionary of its own language only.
export const dictionaryFiles: Record<string, string> = import.meta.glob('/src/locales/*/*.json', {
  eager: true,
  query: '?raw',
  import: 'default',
});

const pathsByLocale = new Map<string, string[]>();
for (const path of Object.keys(dictionaryFiles)) {
  const locale = /\/locales\/([^/]+)\/[^/]+\.json$/.exec(path)?.[1];
  if (locale) pathsByLocale.set(locale, [...(pathsByLocale.get(locale) ?? []), path]);
}

const built = new Map<string, Dictionary>();

export type Dictionaries = Pick<Map<string, Dictionary>, 'get' | 'keys'>;

// Every language's dictionary, each built on its first lookup.
export const dictionaries: Dictionaries = {
  keys: () => pathsByLocale.keys(),
  get(locale: string): Dictionary | undefined {
    const paths = pathsByLocale.get(locale);
    if (!paths || built.has(locale)) return built.get(locale);
    const files = Object.fromEntries(paths.map((path) => [path, JSON.parse(dictionaryFiles[path])]));
    const dict = buildDictionaries(files).get(locale)!;
    built.set(locale, dict);
    return dict;
  },
};
