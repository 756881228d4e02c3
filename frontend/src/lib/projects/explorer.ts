// How the explorer names, orders and counts what it lists.

import type { TreeNode } from '../api';

export type RowKind = 'folder' | 'markdown' | 'image' | 'pdf' | 'file';

const IMAGES = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'heic']);

export function rowKind(node: Pick<TreeNode, 'kind' | 'name'>): RowKind {
  if (node.kind === 'dir') return 'folder';
  const dot = node.name.lastIndexOf('.');
  const ext = dot < 0 ? '' : node.name.slice(dot + 1).toLowerCase();
  if (ext === 'md') return 'markdown';
  if (IMAGES.has(ext)) return 'image';
  return ext === 'pdf' ? 'pdf' : 'file';
}
