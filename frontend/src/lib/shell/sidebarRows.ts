// The rows the sidebar and its flyouts list.

import { isUnder } from '../vaultPath';

export interface ContextCount {
  tag: string;
  open: number;
  total: number;
}

export interface ContextRow {
  tag: string;
  open: number;
}

const collator = () => new Intl.Collator(undefined, { sensitivity: 'base' });

// The counted tags, then every tag with metadata but no task (0 open), in
// the stored order first and otherwise by name.
export function contextRows(perTag: readonly ContextCount[], tags: Record<string, { order?: number | null }>): ContextRow[] {
  const rows: ContextRow[] = perTag.map((c) => ({ tag: c.tag, open: c.open }));
  const counted = new Set(perTag.map((c) => c.tag.toLowerCase()));
  for (const key of Object.keys(tags)) if (!counted.has(key)) rows.push({ tag: key, open: 0 });
  const order = (tag: string) => {
    const o = tags[tag.toLowerCase()]?.order;
    return typeof o === 'number' ? o : null;
  };
  const c = collator();
  return rows.sort((a, b) => {
    const oa = order(a.tag);
    const ob = order(b.tag);
    if (oa !== null && ob !== null && oa !== ob) return oa - ob;
    if (oa !== null && ob === null) return -1;
    if (oa === null && ob !== null) return 1;
    return c.compare(a.tag.toLowerCase(), b.tag.toLowerCase());
  });
}

interface Node {
  kind: string;
  path: string;
  name: string;
  children?: Node[];
}

export function findNode<N extends Node>(root: N, path: string): N | null {
  if (root.path === path) return root;
  for (const child of root.children ?? []) {
    if (child.kind === 'dir' && isUnder(path, child.path)) return findNode(child as N, path);
  }
  return null;
}

// One collator for every sort: making one per comparison held the page for
// the folders of a large vault.
let nameCollator: Intl.Collator | null = null;
const byName = (a: Node, b: Node) => (nameCollator ??= collator()).compare(a.name, b.name);

// The folders directly inside a root of the vault, by name ignoring case and accents.
export function folderRows<N extends Node>(root: N | null, rootPath: string): N[] {
  const node = root ? findNode(root, rootPath) : null;
  return ((node?.children ?? []) as N[]).filter((c) => c.kind === 'dir').sort(byName);
}

// The files directly in a root whose names do not start with ".".
export function fileRows<N extends Node>(root: N | null, rootPath: string): N[] {
  const node = root ? findNode(root, rootPath) : null;
  return ((node?.children ?? []) as N[]).filter((c) => c.kind === 'file' && !c.name.startsWith('.')).sort(byName);
}

// "Projekt_Alpha" reads as "Projekt Alpha".
export const displayName = (name: string) => name.replace(/_/g, ' ');
