import { describe, expect, it } from 'vitest';
import { parse, stringify } from '../json';
import { treeReplyOf } from '../testing/treeReply';
import { treeFromReply } from './treeReply';
import type { TreeNode, TreeReply } from './types';

const file = (path: string, size = 1): TreeNode => ({ kind: 'file', path, name: path.split('/').pop()!, markdown: true, size });
const dir = (path: string, children: TreeNode[]): TreeNode => ({ kind: 'dir', path, name: path.split('/').pop()!, modified: 7, children });

function chain(depth: number): TreeNode {
  let node: TreeNode = file(Array.from({ length: depth }, () => 'd').join('/') + '/bottom.md');
  for (let level = depth; level >= 1; --level) {
    node = dir(Array.from({ length: level }, () => 'd').join('/'), [node]);
  }
  return { kind: 'dir', path: '', name: 'Vault', children: [node] };
}

describe('treeFromReply', () => {
  it.each([
    ['an empty vault', { kind: 'dir', path: '', name: 'Vault', children: [] } as TreeNode],
    [
      'folders first, files with their fields',
      {
        kind: 'dir',
        path: '',
        name: 'Vault',
        modified: 3,
        children: [dir('a', [dir('a/b', []), file('a/x.md', 5)]), dir('c', [file('c/y.md')]), file('top.md', 9)],
      } as TreeNode,
    ],
    ['a name with a dot and blanks', { kind: 'dir', path: '', name: 'V', children: [dir('my folder.v2', [file('my folder.v2/n.md')])] } as TreeNode],
  ])('rebuilds %s exactly', (_name, tree) => {
    expect(treeFromReply(treeReplyOf(tree))).toEqual(tree);
  });

  it('rebuilds a chain of 300 folders that the page reader accepts in its flat form', () => {
    const tree = chain(300);
    const reply = parse(stringify(treeReplyOf(tree))) as unknown as TreeReply;
    expect(reply.entries).toHaveLength(301);
    expect(treeFromReply(reply)).toEqual(tree);
    // The nested form of the same tree is beyond the reader's nesting bound.
    expect(() => parse(stringify(tree))).toThrow('nesting too deep');
  });

  it('places an entry that comes back to a folder listed earlier', () => {
    const reply: TreeReply = {
      kind: 'dir',
      path: '',
      name: 'V',
      entries: [dir('a', []), dir('a/b', []), dir('c', []), file('a/b/x.md'), file('a/y.md'), file('ab.md')],
    };
    expect(treeFromReply(reply)).toEqual({
      kind: 'dir',
      path: '',
      name: 'V',
      children: [dir('a', [dir('a/b', [file('a/b/x.md')]), file('a/y.md')]), dir('c', []), file('ab.md')],
    });
  });

  it('leaves out an entry whose folder was not listed before it', () => {
    const reply: TreeReply = { kind: 'dir', path: '', name: 'V', entries: [file('gone/x.md'), file('y.md')] };
    expect(treeFromReply(reply)).toEqual({ kind: 'dir', path: '', name: 'V', children: [file('y.md')] });
  });
});
