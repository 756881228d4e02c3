// The dialogs behind the area and project menus, wherever they are opened.

import { get } from 'svelte/store';
import { api, type TreeNode } from '../../lib/api';
import { translate } from '../../lib/i18n';
import { displayName, listProjects } from '../../lib/projects';
import { archiveProject, ARCHIVE_PROJECTS_FOLDER, layoutPaths, renameArea, renameProject, trashArea, trashProject } from '../../lib/projects/actions';
import { countEntries, projectStats } from '../../lib/projects/stats';
import { findNode } from '../../lib/shell/sidebarRows';
import { areaMetadataStore, settingsStore, treeStore } from '../../lib/stores';
import { ConfirmDialog, NameDialog, showDialog } from '../../lib/ui';
import AreaColorDialog from './AreaColorDialog.svelte';

const tree = (): TreeNode | null => {
  const s = get(treeStore);
  return s.status === 'ready' ? s.root : null;
};

export function openAreaColor(name: string) {
  showDialog(AreaColorDialog, {
    name: displayName(name),
    current: areaMetadataStore.colorFor(name),
    onSave: (color: string | null) => void areaMetadataStore.setColor(name, color ?? ''),
  });
}

export function openAreaRename(name: string) {
  showDialog(NameDialog, {
    title: translate('areaActions.renameTitle'),
    label: translate('dialog.rename.label'),
    initialValue: displayName(name),
    submitText: translate('dialog.rename.submit'),
    onSubmit: (newName: string) => renameArea(name, newName),
  });
}

export function openAreaDelete(name: string) {
  const paths = layoutPaths();
  const root = tree();
  const projects = root ? listProjects(root, paths.projects).filter((p) => p.area === name).length : 0;
  const notes = root ? countEntries(findNode(root, `${paths.areas}/${name}`)) : 0;
  if (projects === 0 && notes === 0) {
    void trashArea(name);
    return;
  }
  const stats = [
    ...(projects > 0 ? [{ label: translate('areaDelete.confirm.statProjects'), value: projects }] : []),
    ...(notes > 0 ? [{ label: translate('areaDelete.confirm.statNotes'), value: notes }] : []),
  ];
  showDialog(ConfirmDialog, {
    tone: 'danger',
    title: translate('areaDelete.confirm.title', { name: displayName(name) }),
    body: translate('areaDelete.confirm.body'),
    stats,
    confirmLabel: translate('areaDelete.confirm.submit'),
    onConfirm: () => trashArea(name),
  });
}

async function statsRows(folder: string) {
  const s = settingsStore.current();
  const counts = await projectStats(tree(), folder, s.notesFolder, s.attachmentsFolder, (p) => api.readFileContent(p));
  return [
    { label: translate('projectActions.statNotes'), value: counts.notes },
    { label: translate('projectActions.statTasks'), value: counts.tasks },
    { label: translate('projectActions.statAttachments'), value: counts.attachments },
  ];
}

export function projectRename(folder: string) {
  showDialog(NameDialog, {
    title: translate('projectActions.renameTitle'),
    label: translate('dialog.rename.label'),
    initialValue: displayName(folder.slice(folder.lastIndexOf('/') + 1)),
    submitText: translate('dialog.rename.submit'),
    onSubmit: (newName: string) => renameProject(folder, newName),
  });
}

export async function projectArchive(folder: string) {
  const name = folder.slice(folder.lastIndexOf('/') + 1);
  showDialog(ConfirmDialog, {
    tone: 'archive',
    title: translate('projectActions.archiveTitle'),
    body: translate('projectActions.archiveBody', { name: displayName(name) }),
    stats: await statsRows(folder),
    path: `${layoutPaths().archive}/${ARCHIVE_PROJECTS_FOLDER}/${name}/`,
    confirmLabel: translate('projectActions.archiveConfirm'),
    onConfirm: () => archiveProject(folder),
  });
}

export async function projectDelete(folder: string) {
  const name = folder.slice(folder.lastIndexOf('/') + 1);
  showDialog(ConfirmDialog, {
    tone: 'danger',
    title: translate('projectActions.deleteTitle'),
    body: translate('projectActions.deleteBody', { name: displayName(name) }),
    stats: await statsRows(folder),
    confirmLabel: translate('projectActions.deleteConfirm'),
    onConfirm: () => trashProject(folder),
  });
}
