// An element that takes the explorer's drags of files and folders: a folder
// row or a crumb. With no target the element takes no drops.

import { explorerDrag, type FolderTarget } from '../../lib/ui';

export function folderZone(el: HTMLElement, target: FolderTarget | null) {
  let off = target ? explorerDrag.register(el, target) : () => {};
  return {
    update(next: FolderTarget | null) {
      off();
      off = next ? explorerDrag.register(el, next) : () => {};
    },
    destroy: () => off(),
  };
}
