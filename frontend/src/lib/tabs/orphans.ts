// Which tabs lost their note or project in a watcher batch.

import type { TabRecord } from './tabStore';
import { lastComponent, type ViewDescriptor } from './views';
import { isUnder } from '../vaultPath';

export interface Change {
  path: string;
  kind: 'upsert' | 'remove' | string;
}

// The main note of a project: the file named like its folder, inside it.
export function mainNoteOf(folderPath: string): string {
  const f = folderPath.replace(/\/+$/, '');
  return `${f}/${lastComponent(f)}.md`;
}

function gone(view: ViewDescriptor, removed: string[]): boolean {
  const hit = (p: string) => removed.some((r) => isUnder(p, r));
  switch (view.type) {
    case 'editor':
      return hit(view.filePath);
    case 'project':
      return hit(view.folderPath) || hit(mainNoteOf(view.folderPath));
    case 'note':
      return hit(view.filePath) || hit(view.projectFolderPath);
    default:
      return false;
  }
}

export function orphanedTabs(tabs: readonly TabRecord[], batch: readonly Change[]): number[] {
  const removed = batch.filter((c) => c.kind === 'remove').map((c) => c.path);
  if (removed.length === 0) return [];
  return tabs.filter((t) => gone(t.view, removed)).map((t) => t.id);
}
