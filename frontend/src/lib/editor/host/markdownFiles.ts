// The vault's Markdown files as the editor's completion, link resolution and
// peek see them, from the vault tree.

import { get } from 'svelte/store';
import { api, type TreeNode } from '../../api';
import { settingsStore, treeStore } from '../../stores';
import type { MarkdownFile } from '../wikilinkCompletion';
import { loadPeek, type PeekData } from './peek';
import { isMarkdownName, markdownStem } from '../../vaultPath';

export function markdownFilesOf(root: TreeNode): MarkdownFile[] {
  const out: MarkdownFile[] = [];
  const walk = (node: TreeNode) => {
    if (node.kind === 'file' && (node.markdown ?? isMarkdownName(node.name))) {
      out.push({ path: node.path, stem: markdownStem(node.name) });
    }
    for (const child of node.children ?? []) walk(child);
  };
  walk(root);
  return out;
}

// The list of the tree the store holds, made once for each tree (a listing
// gives a new one): a large vault's walk is too long for every link drawn.
let made: { root: TreeNode; files: MarkdownFile[] } | null = null;

export function vaultMarkdownFiles(): readonly MarkdownFile[] {
  const tree = get(treeStore);
  if (tree.status !== 'ready') return [];
  if (made?.root !== tree.root) made = { root: tree.root, files: markdownFilesOf(tree.root) };
  return made.files;
}

/** The page's peek loader, shared by every view that embeds the editor. */
export function pagePeek(target: string): Promise<PeekData> {
  const projectsRoot = settingsStore.current().projectsPath ?? '01_Projekte';
  return loadPeek(target, vaultMarkdownFiles(), projectsRoot, api);
}
