// What the area and project actions do to the vault and to the open tabs:
// every step that removes or moves something answers with a way back.

import { api } from '../api';
import { translate } from '../i18n';
import { bufferStore, tabStore } from '../shell/session';
import { notifyKey, notifyText } from '../shell/notify';
import { contextsStore, settingsStore, treeStore } from '../stores';
import { errorText } from '../errorText';
import { UNDO_TOAST_MS } from '../ui/toasts';
import { followMove } from './follow';
import { isUnder, parentOf } from '../vaultPath';
import { displayName, isSomedayFolder, SOMEDAY_FOLDER } from './projects';

export const ARCHIVE_PROJECTS_FOLDER = 'Archiv_Projekte';

export async function refreshAll(): Promise<void> {
  await Promise.all([treeStore.refresh(), contextsStore.refresh()]);
}

// Before a folder changes: the active view's note under it is saved and let go.
export async function letGo(folder: string): Promise<void> {
  const view = tabStore.activeView;
  const holds =
    (view.type === 'project' && isUnder(view.folderPath, folder)) ||
    ((view.type === 'editor' || view.type === 'note') && isUnder(view.filePath, folder));
  if (!holds) return;
  const buffer = bufferStore.forTab(tabStore.activeTabId);
  await buffer.flushIfDirty();
  buffer.close();
}

const undoAction = (run: () => Promise<void>) => ({ label: translate('toast.projectMoveUndo'), run: () => void run() });

export interface LayoutPaths {
  projects: string;
  areas: string;
  archive: string;
  somedayDir: string;
}

export function layoutPaths(): LayoutPaths {
  const s = settingsStore.current();
  const projects = s.projectsPath ?? '01_Projekte';
  return {
    projects,
    areas: s.areasPath ?? '02_Bereiche',
    archive: s.archivePath ?? '04_Archiv',
    somedayDir: s.somedayDirPath ?? `${projects}/${SOMEDAY_FOLDER}`,
  };
}

// Moves a project into an area (or the someday folder), creating the area's
// projects folder when it has none; undo moves it back and removes that folder.
export async function moveProjectToArea(folder: string, area: string): Promise<boolean> {
  const paths = layoutPaths();
  const name = folder.slice(folder.lastIndexOf('/') + 1);
  const someday = isSomedayFolder(area);
  const target = someday ? paths.somedayDir : `${paths.projects}/${area}`;
  const areaLabel = someday ? translate('sidebar.somedayMaybe') : displayName(area);
  let created: string | null = null;
  try {
    if (!someday && !(await api.pathExists(target))) {
      try {
        await api.createFolder(paths.projects, area);
        created = target;
      } catch (e) {
        if (!errorText(e).includes('already exists')) throw e;
      }
    }
  } catch (e) {
    console.error('project move: creating the area folder failed', e);
    notifyKey('error', 'toast.projectMoveFailed');
    return false;
  }
  const from = parentOf(folder);
  try {
    await letGo(folder);
    const moved = await api.movePathTo(folder, target);
    followMove(folder, moved.to);
    await refreshAll();
    notifyText('success', translate('toast.projectMoved', { name: displayName(name), area: areaLabel }), {
      durationMs: UNDO_TOAST_MS,
      action: undoAction(async () => {
        try {
          const back = await api.movePathTo(moved.to, from);
          followMove(moved.to, back.to);
          if (created) await api.removeEmptyDir(created).catch(() => {});
          await refreshAll();
          notifyKey('info', 'toast.projectMoveUndone', { name: displayName(name) });
        } catch (e) {
          notifyKey('error', 'toast.projectMoveUndoFailed', { error: errorText(e) });
        }
      }),
    });
    return true;
  } catch (e) {
    if (created) await api.removeEmptyDir(created).catch(() => {});
    const text = errorText(e);
    if (text.includes('destination already contains')) notifyKey('error', 'toast.projectMoveConflict', { name: displayName(name), area: areaLabel });
    else notifyKey('error', 'toast.projectMoveFailed');
    return false;
  }
}

export async function renameProject(folder: string, newName: string): Promise<void> {
  await letGo(folder);
  const result = await api.renameProject(folder, newName);
  followMove(result.from, result.to);
  await refreshAll();
  notifyKey('success', 'toast.renamed', { name: newName });
}

export async function renameArea(name: string, newName: string): Promise<void> {
  const paths = layoutPaths();
  await letGo(`${paths.projects}/${name}`);
  await letGo(`${paths.areas}/${name}`);
  const result = await api.renameArea(name, newName);
  const from = result.from.slice(result.from.lastIndexOf('/') + 1);
  const to = result.to.slice(result.to.lastIndexOf('/') + 1);
  followMove(`${paths.projects}/${from}`, `${paths.projects}/${to}`);
  followMove(`${paths.areas}/${from}`, `${paths.areas}/${to}`);
  const order = settingsStore.current().spaltenColumnOrder ?? [];
  if (order.includes(from)) {
    await settingsStore.setSpaltenColumnOrder(order.map((n) => (n === from ? to : n))).catch((e) => console.error('renameArea: column order', e));
  }
  await refreshAll();
  notifyKey('success', 'toast.renamed', { name: newName });
}

// Archives into "Archiv_Projekte" under the archive folder; never over a
// project of the same name.
export async function archiveProject(folder: string): Promise<void> {
  const paths = layoutPaths();
  const name = folder.slice(folder.lastIndexOf('/') + 1);
  const target = `${paths.archive}/${ARCHIVE_PROJECTS_FOLDER}`;
  await letGo(folder);
  if (!(await api.pathExists(target))) await api.createFolder(paths.archive, ARCHIVE_PROJECTS_FOLDER);
  let moved;
  try {
    moved = await api.movePathTo(folder, target);
  } catch (e) {
    const text = errorText(e);
    if (text.includes('already exists') || text.includes('destination already contains')) {
      throw translate('toast.projectArchiveConflict', { name: displayName(name) });
    }
    throw e;
  }
  followMove(folder, moved.to);
  await refreshAll();
  const from = parentOf(folder);
  notifyText('success', translate('toast.projectArchived', { name: displayName(name) }), {
    durationMs: UNDO_TOAST_MS,
    action: {
      label: translate('common.undo'),
      run: () =>
        void (async () => {
          try {
            const back = await api.movePathTo(moved.to, from);
            followMove(moved.to, back.to);
            await refreshAll();
            notifyKey('info', 'toast.restored', { name: displayName(name) });
          } catch (e) {
            notifyText('error', errorText(e));
          }
        })(),
    },
  });
}

export async function trashProject(folder: string): Promise<void> {
  const name = folder.slice(folder.lastIndexOf('/') + 1);
  bufferStore.disposeUnder(folder);
  const view = tabStore.activeView;
  const shows =
    (view.type === 'project' && isUnder(view.folderPath, folder)) ||
    ((view.type === 'editor' || view.type === 'note') && isUnder(view.filePath, folder));
  if (shows && !tabStore.returnFromProject()) tabStore.setActiveView({ type: 'inbox' });
  const entry = await api.deleteToTrash(folder);
  await refreshAll();
  notifyText('success', translate('toast.deletedToTrash', { name: displayName(name) }), {
    durationMs: UNDO_TOAST_MS,
    action: {
      label: translate('common.undo'),
      run: () =>
        void (async () => {
          try {
            await api.restoreFromTrash(entry.id);
            await refreshAll();
            notifyKey('info', 'toast.restored', { name: displayName(name) });
          } catch (e) {
            notifyText('error', errorText(e));
          }
        })(),
    },
  });
}

// Both folders of an area go to the trash; undo restores each entry.
export async function trashArea(name: string): Promise<void> {
  const paths = layoutPaths();
  const folders = [`${paths.projects}/${name}`, `${paths.areas}/${name}`];
  for (const f of folders) bufferStore.disposeUnder(f);
  const ids: string[] = [];
  try {
    for (const f of folders) {
      if (await api.pathExists(f)) ids.push((await api.deleteToTrash(f)).id);
    }
  } catch (e) {
    notifyKey('error', 'toast.areaFolderDeleteFailed', { error: errorText(e) });
  }
  await refreshAll();
  if (ids.length === 0) return;
  notifyText('success', translate('toast.areaDeleted', { name: displayName(name) }), {
    durationMs: UNDO_TOAST_MS,
    action: undoAction(async () => {
      for (const id of ids) await api.restoreFromTrash(id).catch((e) => console.error('area undo: restore failed', id, e));
      await refreshAll();
      notifyKey('info', 'toast.areaDeleteUndone', { name: displayName(name) });
    }),
  });
}
