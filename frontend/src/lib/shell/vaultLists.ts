// The lists the sidebar, flyouts and palette show, derived from the tree and
// the settings: projects, areas in column order, and the folders and files
// of the references and the archive.

import { derived } from 'svelte/store';
import { localeStore } from '../i18n';
import { boardColumns, isSomedayFolder, listProjects, type ProjectEntry } from '../projects';
import { settingsStore, treeStore } from '../stores';
import type { TreeNode } from '../api';
import { fileRows, folderRows } from './sidebarRows';

export const DEFAULT_PATHS = {
  inbox: '00_Inbox.md',
  projects: '01_Projekte',
  areas: '02_Bereiche',
  resources: '03_Referenzen',
  archive: '04_Archiv',
  somedayFile: '01_Projekte/Someday-Maybe/Someday-Single-Actions.md',
  singleActions: 'Single Actions.md',
} as const;

export interface VaultLists {
  ready: boolean;
  root: TreeNode | null;
  paths: { [K in keyof typeof DEFAULT_PATHS]: string };
  projects: ProjectEntry[];
  areas: string[];
  referenceFolders: TreeNode[];
  referenceFiles: TreeNode[];
  archiveFolders: TreeNode[];
  archiveFiles: TreeNode[];
}

export const vaultLists = derived([treeStore, settingsStore.values, localeStore], ([tree, s, locale]): VaultLists => {
  const paths = {
    inbox: s.inboxPath ?? DEFAULT_PATHS.inbox,
    projects: s.projectsPath ?? DEFAULT_PATHS.projects,
    areas: s.areasPath ?? DEFAULT_PATHS.areas,
    resources: s.resourcesPath ?? DEFAULT_PATHS.resources,
    archive: s.archivePath ?? DEFAULT_PATHS.archive,
    somedayFile: s.somedayFilePath ?? DEFAULT_PATHS.somedayFile,
    singleActions: s.singleActionsPath ?? DEFAULT_PATHS.singleActions,
  };
  const root = tree.status === 'ready' ? tree.root : null;
  if (!root) {
    return { ready: false, root, paths, projects: [], areas: [], referenceFolders: [], referenceFiles: [], archiveFolders: [], archiveFiles: [] };
  }
  const nodes = (path: string) => folderRows(root, path);
  const files = (path: string) => fileRows(root, path);
  return {
    ready: true,
    root,
    paths,
    projects: listProjects(root, paths.projects),
    areas: boardColumns(root, s.spaltenColumnOrder ?? [], { projects: paths.projects, areas: paths.areas }, locale),
    referenceFolders: nodes(paths.resources),
    referenceFiles: files(paths.resources),
    archiveFolders: nodes(paths.archive),
    archiveFiles: files(paths.archive),
  };
});

export { isSomedayFolder };
