// The vault tree arrives flat (every node below the root in display order,
// each folder before its children) so that a deep chain of folders nests no
// deeper in the message than a shallow one. The page builds the nested tree.

import type { TreeNode, TreeReply } from './types';

function parentOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

export function treeFromReply(reply: TreeReply): TreeNode {
  const { entries, ...rootFields } = reply;
  const root: TreeNode = { ...rootFields, children: [] };
  const folders = new Map<string, TreeNode>([['', root]]);
  for (const entry of entries) {
    const node: TreeNode = entry.kind === 'dir' ? { ...entry, children: [] } : { ...entry };
    // A node whose folder was not listed before it has no place in the tree.
    folders.get(parentOf(entry.path))?.children!.push(node);
    if (node.kind === 'dir') folders.set(node.path, node);
  }
  return root;
}
