import type { TreeNode, TreeReply } from '../api/types';

// The reply the back end gives for `root`: what tests hand to the fake bridge.
export function treeReplyOf(root: TreeNode): TreeReply {
  const { children, ...rootFields } = root;
  const entries: TreeNode[] = [];
  const stack = [...(children ?? [])].reverse();
  while (stack.length > 0) {
    const { children: below, ...fields } = stack.pop()!;
    entries.push(fields);
    stack.push(...[...(below ?? [])].reverse());
  }
  return { ...rootFields, entries };
}
