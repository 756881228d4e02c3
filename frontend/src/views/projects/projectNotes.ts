// What the notes of a project view do besides being shown: opening one in a
// tab of its own, renaming, deleting with Undo, adding one in the notes
// folder, and the export of all of them as one PDF. The order of the notes
// is stored with the project; the active note follows a rename or delete.

import { get } from 'svelte/store';
import { api, saveDialog } from '../../lib/api';
import { exportNote } from '../../lib/editor/host/exportNote';
import { errorText } from '../../lib/errorText';
import { localeStore, translate } from '../../lib/i18n';
import { followMove } from '../../lib/projects/follow';
import { exportSections, type ProjectNote, type ProjectPaths } from '../../lib/projects/projectView';
import { bufferStore, tabStore } from '../../lib/shell/session';
import { notifyKey, notifyText } from '../../lib/shell/notify';
import { settingsStore, treeStore } from '../../lib/stores';
import { DeleteDialog, NameDialog, showDialog } from '../../lib/ui';
import { logFailure } from './projectLayout.svelte';

export interface ProjectNotesContext {
  folderPath(): string;
  paths(): ProjectPaths;
  notes(): ProjectNote[];
  activeNote(): string;
  // The buffer of the view's editor.
  buffer(): ReturnType<typeof bufferStore.forTab>;
  select(note: ProjectNote): void;
}

export async function openNoteInTab(folderPath: string, note: ProjectNote): Promise<void> {
  await bufferStore.flushDirtyForPath(note.id);
  tabStore.openNoteTab(note.id, folderPath);
}

export function projectNoteActions(ctx: ProjectNotesContext) {
  const storedTabs = () => settingsStore.projectNoteTabs(ctx.folderPath()).filter((p): p is string => typeof p === 'string');
  const setTabs = (tabs: string[]) => settingsStore.setProjectNoteTabs(ctx.folderPath(), tabs).catch(logFailure('setProjectNoteTabs'));

  function rename(note: ProjectNote) {
    showDialog(NameDialog, {
      title: translate('projectView.noteRename'),
      label: translate('dialog.rename.label'),
      initialValue: note.title,
      submitText: translate('dialog.rename.submit'),
      onSubmit: async (name: string) => {
        const active = note.id === ctx.activeNote();
        if (active) {
          await ctx.buffer().flushIfDirty();
          ctx.buffer().close();
        }
        const result = await api.renamePath(note.id, `${name}.md`);
        followMove(result.from, result.to);
        void setTabs(storedTabs().map((p) => (p === note.id ? result.to : p)));
        await treeStore.refresh();
        if (note.id === ctx.activeNote()) ctx.select({ ...note, id: result.to });
        notifyKey('success', 'toast.renamed', { name });
      },
    });
  }

  function remove(note: ProjectNote) {
    showDialog(DeleteDialog, {
      path: note.id,
      onConfirm: async () => {
        if (note.id === ctx.activeNote()) {
          ctx.buffer().close();
          ctx.select(ctx.notes()[0]);
        }
        const entry = await api.deleteToTrash(note.id);
        void setTabs(storedTabs().filter((p) => p !== note.id));
        await treeStore.refresh();
        notifyText('info', translate('toast.deletedToTrash', { name: note.title }), {
          action: {
            label: translate('common.undo'),
            run: async () => {
              try {
                await api.restoreFromTrash(entry.id);
                void setTabs([...storedTabs().filter((p) => p !== note.id), note.id]);
                await treeStore.refresh();
                notifyKey('info', 'toast.restored', { name: note.title });
              } catch (e) {
                notifyText('error', errorText(e));
              }
            },
          },
        });
      },
    });
  }

  function create() {
    showDialog(NameDialog, {
      title: translate('dialog.newNote.title'),
      label: translate('dialog.newNote.label'),
      placeholder: translate('dialog.newNote.placeholder'),
      hint: translate('dialog.newNote.hint'),
      submitText: translate('dialog.newNote.submit'),
      onSubmit: async (name: string) => {
        const folderPath = ctx.folderPath();
        const { notesFolder } = ctx.paths();
        if (!(await api.pathExists(notesFolder))) await api.createFolder(folderPath, notesFolder.slice(folderPath.length + 1));
        const { path } = await api.createFile(notesFolder, `${name}.md`);
        void setTabs([...storedTabs(), path]);
        await treeStore.refresh();
        ctx.select({ id: path, title: name, isMain: false, modified: null });
        notifyKey('success', 'toast.fileCreated', { path });
      },
    });
  }

  // All notes in their order as one PDF; the active one as the editor holds it.
  async function exportAll() {
    const notes = ctx.notes();
    if (notes.length === 0) {
      notifyKey('info', 'projectView.exportAllEmpty');
      return;
    }
    const buffer = ctx.buffer();
    const sections: { title: string; content: string }[] = [];
    for (const note of notes) {
      if (note.id === ctx.activeNote() && buffer.path === note.id) {
        sections.push({ title: note.title, content: buffer.content });
        continue;
      }
      try {
        sections.push({ title: note.title, content: await api.readFileContent(note.id) });
      } catch (e) {
        console.warn('exportAllNotesPdf: read failed', note.id, e);
      }
    }
    if (sections.length === 0) {
      notifyKey('error', 'export.failed');
      return;
    }
    const { name } = ctx.paths();
    const outcome = await exportNote(`${ctx.folderPath()}/${name}.md`, exportSections(sections), 'pdf', get(localeStore), {
      saveDialog,
      exportDocument: api.exportDocument,
    });
    if (outcome.kind === 'done') notifyKey('success', 'export.done', { name: outcome.name });
    else if (outcome.kind === 'failed') notifyKey('error', 'export.failedWith', { error: outcome.reason });
  }

  return { rename, remove, create, exportAll };
}
