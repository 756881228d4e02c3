// Projects and areas as the page finds them in the vault tree: a project is a
// folder two levels under the projects folder (area, then project) holding a
// file named after it with "-Tasks.md"; an area is a folder under the projects
// or the areas folder.

import type { TreeNode } from '../api';

export const DEFAULT_PROJECTS_PATH = '01_Projekte';
export const DEFAULT_AREAS_PATH = '02_Bereiche';
export const SOMEDAY_FOLDER = 'Someday-Maybe';
export const TASKS_FILE_SUFFIX = '-Tasks.md';

export interface ProjectEntry {
  area: string;
  name: string;
  tasksPath: string;
  folderPath: string;
}

const folders = (node: TreeNode | undefined) => (node?.children ?? []).filter((c) => c.kind === 'dir');

function topLevelFolder(root: TreeNode, path: string): TreeNode | undefined {
  return folders(root).find((c) => c.path === path);
}

// Every project of the tree, area by area in tree order.
export function listProjects(root: TreeNode, projectsPath: string = DEFAULT_PROJECTS_PATH): ProjectEntry[] {
  const out: ProjectEntry[] = [];
  for (const area of folders(topLevelFolder(root, projectsPath))) {
    for (const project of folders(area)) {
      const tasks = project.children?.find((c) => c.kind === 'file' && c.name === project.name + TASKS_FILE_SUFFIX);
      if (tasks) out.push({ area: area.name, name: project.name, tasksPath: tasks.path, folderPath: project.path });
    }
  }
  return out;
}

// Folder names read with blanks for underscores: Webseite_Relaunch → Webseite Relaunch.
export const displayName = (folderName: string) => folderName.replaceAll('_', ' ');

export const isSomedayFolder = (name: string) => name.toLowerCase() === SOMEDAY_FOLDER.toLowerCase();

// The areas the board shows as columns: the folders under the projects folder
// and under the areas folder, each name once, without the someday folder;
// sorted by display name, then the stored order first where it names columns.
export function boardColumns(
  root: TreeNode,
  storedOrder: string[] = [],
  paths: { projects?: string | null; areas?: string | null } = {},
  locale?: string,
): string[] {
  const names = new Set<string>();
  for (const top of [paths.projects ?? DEFAULT_PROJECTS_PATH, paths.areas ?? DEFAULT_AREAS_PATH]) {
    for (const area of folders(topLevelFolder(root, top))) if (!isSomedayFolder(area.name)) names.add(area.name);
  }
  const sorted = [...names].sort((a, b) => displayName(a).toLowerCase().localeCompare(displayName(b).toLowerCase(), locale));
  const first = [...new Set(storedOrder.filter((n) => names.has(n)))];
  return [...first, ...sorted.filter((n) => !first.includes(n))];
}
