// How the explorer names, orders and counts what it lists.

import type { TreeNode } from '../api';
import { isMarkdownName } from '../vaultPath';

export type RowKind = 'folder' | 'markdown' | 'image' | 'pdf' | 'file';

const IMAGES = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'heic']);

export function rowKind(node: Pick<TreeNode, 'kind' | 'name'>): RowKind {
  if (node.kind === 'dir') return 'folder';
  if (isMarkdownName(node.name)) return 'markdown';
  const dot = node.name.lastIndexOf('.');
  const ext = dot < 0 ? '' : node.name.slice(dot + 1).toLowerCase();
  if (IMAGES.has(ext)) return 'image';
  return ext === 'pdf' ? 'pdf' : 'file';
}

const collator = (locale?: string) => new Intl.Collator(locale, { sensitivity: 'base' });

// Folders first, then files, each by name ignoring case and accents.
export function sortListing<N extends Pick<TreeNode, 'kind' | 'name'>>(nodes: readonly N[], locale?: string): N[] {
  const c = collator(locale);
  const by = (a: N, b: N) => c.compare(a.name, b.name);
  return [...nodes.filter((n) => n.kind === 'dir').sort(by), ...nodes.filter((n) => n.kind !== 'dir').sort(by)];
}

// Markdown files anywhere below the nodes.
export function markdownCount(nodes: readonly TreeNode[]): number {
  return nodes.reduce((n, c) => n + (c.kind === 'file' ? (isMarkdownName(c.name) ? 1 : 0) : markdownCount(c.children ?? [])), 0);
}

// The rows a click selects: with Shift every row between the anchor and the
// row; with Ctrl the row toggled; else the row alone.
export function clickSelection(
  order: readonly string[],
  selected: ReadonlySet<string>,
  anchor: string | null,
  path: string,
  mods: { toggle: boolean; range: boolean },
): { selected: Set<string>; anchor: string | null } {
  if (mods.toggle) {
    const next = new Set(selected);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return { selected: next, anchor: path };
  }
  if (mods.range && anchor !== null) {
    const a = order.indexOf(anchor);
    const b = order.indexOf(path);
    if (a < 0 || b < 0) return { selected: new Set([path]), anchor };
    const [from, to] = a < b ? [a, b] : [b, a];
    return { selected: new Set(order.slice(from, to + 1)), anchor };
  }
  return { selected: new Set([path]), anchor: path };
}

export const COLLAPSE_KEY = (area: string) => `nb:para:projcollapse:${area}`;
