// The vault tree arrives flat (every node below the root in display order,
// each folder before its children) so that a deep chain of folders nests no
// deeper in the message than a shallow one. The page builds the nested tree.

import type { TreeNode, TreeReply } from './types';
import { isUnder, parentOf } from '../vaultPath';

// Whether `path` lies below the folder `folder`, not the folder itself.
const isInside = (path: string, folder: string) => path !== folder && isUnder(path, folder);

// The reply's entries become the tree's nodes: the reply is the page's own
// freshly parsed copy, and copying each of a large vault's nodes held the page.
// In display order a node's folder is the innermost of the folders listed
// just before it (the chain), which needs neither a cut of its path nor a
// lookup; an entry out of that order is placed through the folders by path.
export function treeFromReply(reply: TreeReply): TreeNode {
  const { entries, ...rootFields } = reply;
  const root: TreeNode = { ...rootFields, children: [] };
  const folders = new Map<string, TreeNode>([['', root]]);
  const chain: TreeNode[] = [root];
  for (const node of entries as TreeNode[]) {
    const path = node.path;
    while (chain.length > 1 && !isInside(path, chain[chain.length - 1].path)) chain.pop();
    const top = chain[chain.length - 1];
    const direct = path.indexOf('/', top.path === '' ? 0 : top.path.length + 1) < 0;
    // A node whose folder was not listed before it has no place in the tree.
    (direct ? top : folders.get(parentOf(path)))?.children!.push(node);
    if (node.kind === 'dir') {
      node.children = [];
      folders.set(path, node);
      chain.push(node);
    }
  }
  return root;
}
