// Asks for a new name of a file or folder and renames it: the open tabs and
// the stored places follow the move, and the tree is read again.

import { api, type TreeNode } from '../../lib/api';
import { followMove } from '../../lib/projects/follow';
import { treeStore } from '../../lib/stores';
import { NameDialog, showDialog } from '../../lib/ui';

export interface RenameTexts {
  title: string;
  label: string;
  submitText: string;
}

export function askRename(node: Pick<TreeNode, 'path' | 'name'>, texts: RenameTexts, renamed?: (name: string) => void) {
  showDialog(NameDialog, {
    ...texts,
    initialValue: node.name,
    onSubmit: async (name: string) => {
      const result = await api.renamePath(node.path, name);
      followMove(result.from, result.to);
      await treeStore.refresh();
      renamed?.(name);
    },
  });
}
