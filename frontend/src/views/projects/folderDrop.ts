// The handler the board and the explorer install for drops onto folders.

import { get } from 'svelte/store';
import type { TreeNode } from '../../lib/api';
import { dropOnFolder, type ConflictChoice } from '../../lib/projects/moves';
import { followMove } from '../../lib/projects/follow';
import { notifyText } from '../../lib/shell/notify';
import { findNode } from '../../lib/shell/sidebarRows';
import { treeStore } from '../../lib/stores';
import { showDialog, type ExplorerDragNode, type FolderTarget } from '../../lib/ui';
import NameConflictDialog from './NameConflictDialog.svelte';

export function childNames(folder: string): string[] {
  const tree = get(treeStore);
  if (tree.status !== 'ready') return [];
  return (findNode(tree.root, folder)?.children ?? []).map((c) => c.name);
}

export function askNameConflict(node: Pick<TreeNode, 'kind' | 'name'>, target: string, taken: string[]): Promise<ConflictChoice> {
  return new Promise((resolve) => {
    let answered = false;
    showDialog(NameConflictDialog, {
      name: node.name,
      target,
      kind: node.kind === 'dir' ? 'folder' : 'file',
      taken,
      onResolve: (choice: ConflictChoice) => {
        answered = true;
        resolve(choice);
      },
      onClose: () => {
        if (!answered) resolve({ kind: 'cancel' });
      },
    });
  });
}

export function folderDropHandler(options: { ensureTarget: boolean; afterMove?: () => void }) {
  return (target: FolderTarget, source: ExplorerDragNode) => {
    void dropOnFolder(
      {
        askConflict: askNameConflict,
        namesIn: childNames,
        refresh: () => treeStore.refresh(),
        followMove,
        toast: (kind, text) => notifyText(kind, text),
        ensureTarget: options.ensureTarget,
      },
      source.node,
      target.path,
    ).then((moved) => {
      if (moved) options.afterMove?.();
    });
  };
}
