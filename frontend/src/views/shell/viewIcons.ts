// The icon of each kind of view, shared by the tab bar and the sidebar.

import Archive from '@lucide/svelte/icons/archive';
import Bookmark from '@lucide/svelte/icons/bookmark';
import Bot from '@lucide/svelte/icons/bot';
import Clock from '@lucide/svelte/icons/clock';
import File from '@lucide/svelte/icons/file';
import FileText from '@lucide/svelte/icons/file-text';
import Hash from '@lucide/svelte/icons/hash';
import Inbox from '@lucide/svelte/icons/inbox';
import Layers from '@lucide/svelte/icons/layers';
import LayoutGrid from '@lucide/svelte/icons/layout-grid';
import SquareCheck from '@lucide/svelte/icons/square-check';
import Sun from '@lucide/svelte/icons/sun';
import type { ViewDescriptor } from '../../lib/tabs/views';

export { Archive, Bookmark, Bot, Clock, File, FileText, Hash, Inbox, Layers, LayoutGrid, SquareCheck, Sun };

export function iconFor(view: ViewDescriptor): typeof Inbox {
  switch (view.type) {
    case 'inbox':
      return Inbox;
    case 'today':
      return Sun;
    case 'single-actions':
      return SquareCheck;
    case 'context':
      return Hash;
    case 'projects-active':
    case 'project':
      return Layers;
    case 'projects-someday':
      return Clock;
    case 'ki-chat':
      return Bot;
    case 'para-explorer':
      return view.root === 'resources' ? Bookmark : view.root === 'archive' ? Archive : LayoutGrid;
    case 'editor':
      return File;
    case 'note':
      return FileText;
    case 'orphan':
      return iconFor(view.oldView);
  }
}
