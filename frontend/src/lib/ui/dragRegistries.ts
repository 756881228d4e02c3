// The two kinds of drop the page knows: projects onto areas, and explorer
// nodes (files, folders, project cards) onto folders.

import type { TreeNode } from '../api';
import type { ProjectEntry } from '../projects';
import { rowKind } from '../projects/explorer';
import { dropZoneRegistry } from './drag';
import { isUnder, parentOf } from '../vaultPath';

// A project dropped on an area name, or on "Someday-Maybe".
export const projectDrag = dropZoneRegistry<string, ProjectEntry>();

export interface FolderTarget {
  kind: string;
  path: string;
}

export interface ExplorerDragNode {
  node: Pick<TreeNode, 'kind' | 'path' | 'name'>;
  [extra: string]: unknown;
}

// A node is never offered its own place, anything below it, or the folder it
// already lies in.
export function offersFolder(target: FolderTarget, source: ExplorerDragNode): boolean {
  const path = source.node.path;
  return !isUnder(target.path, path) && target.path !== parentOf(path);
}

export const explorerDrag = dropZoneRegistry<FolderTarget, ExplorerDragNode>();
explorerDrag.setFilter(offersFolder);

// The body carries "explorer-dragging" while an explorer drag runs, for the
// styles of the zones and the ghost.
explorerDrag.state.subscribe((s) => {
  if (typeof document !== 'undefined') document.body?.classList.toggle('explorer-dragging', s.active);
});

// The icon name the drag ghost shows for a node.
export const ghostIcon = (node: Pick<TreeNode, 'kind' | 'name'>) => rowKind(node);
