// The vault tree arrives flat (every node below the root in display order,
// each folder before its children) so that a deep chain of folders nests no
// deeper in the message than a shallow one. The page builds the nested tree.

import type { TreeNode, TreeReply } from './types';

function parentOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

// The reply's entries become the tree's nodes: the reply is the page's own
// freshly parsed copy, and copying each of a large vault's nodes held the page.
export function treeFromReply(reply: TreeReply): TreeNode {
  const { entries, ...rootFields } = reply;
  const root: TreeNode = { ...rootFields, children: [] };
  const folders = new Map<string, TreeNode>([['', root]]);
  for (const node of entries as TreeNode[]) {
    if (node.kind === 'dir') node.children = [];
    // A node whose folder was not listed before it has no place in the tree.
    folders.get(parentOf(node.path))?.children!.push(node);
    if (node.kind === 'dir') folders.set(node.path, node);
  }
  return root;
}
