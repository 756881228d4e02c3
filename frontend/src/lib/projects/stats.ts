// The figures the area and project confirmations show, and the areas a
// project can be moved to.

import type { TreeNode } from '../api';
import { findNode } from '../shell/sidebarRows';
import { displayName, isSomedayFolder, SOMEDAY_FOLDER } from './projects';
import { isMarkdownName } from '../vaultPath';

// Files and folders below a folder, at any depth.
export function countEntries(node: TreeNode | null | undefined): number {
  return (node?.children ?? []).reduce((n, c) => n + 1 + countEntries(c), 0);
}

const TASK_LINE = /^\s*[-*+]\s+\[[ xX]\]/;

export interface ProjectCounts {
  notes: number;
  tasks: number;
  attachments: number;
}

export async function projectStats(
  root: TreeNode | null,
  folder: string,
  notesFolder: string | null,
  attachmentsFolder: string | null,
  read: (path: string) => Promise<string>,
): Promise<ProjectCounts> {
  const files = (path: string) => ((root ? findNode(root, path) : null)?.children ?? []).filter((c) => c.kind === 'file');
  const md = (c: TreeNode) => isMarkdownName(c.name);
  const notes =
    files(folder).filter((c) => md(c) && !c.name.endsWith('-Tasks.md')).length + files(`${folder}/${notesFolder || 'Notes'}`).filter(md).length;
  const name = folder.slice(folder.lastIndexOf('/') + 1);
  let tasks = 0;
  try {
    tasks = (await read(`${folder}/${name}-Tasks.md`)).split(/\r?\n/).filter((l) => TASK_LINE.test(l)).length;
  } catch {
    tasks = 0;
  }
  return { notes, tasks, attachments: files(`${folder}/${attachmentsFolder || 'Attachments'}`).length };
}

// The areas by display name without the project's own, then the someday
// folder unless the project already lies there.
export function moveTargets(areas: string[], currentArea: string, inSomeday: boolean, locale?: string): string[] {
  const out = areas
    .filter((a) => a !== currentArea && !isSomedayFolder(a))
    .sort((a, b) => displayName(a).toLowerCase().localeCompare(displayName(b).toLowerCase(), locale));
  return inSomeday ? out : [...out, SOMEDAY_FOLDER];
}
