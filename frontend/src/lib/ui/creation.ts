// The new-folder and new-file dialogs the sidebar asks the app shell for.

import { api } from '../api';
import { translate } from '../i18n';
import { contextsStore } from '../stores/contexts';
import { treeStore } from '../stores/tree';
import { showDialog } from './dialogHost';
import NameDialog from './NameDialog.svelte';
import { checkName, fileNameOnDisk, type NameValidation } from './nameRule';
import { toastStore } from './toasts';
import { isMarkdownName } from '../vaultPath';

async function refreshAfterCreate() {
  await Promise.all([treeStore.refresh(), contextsStore.refresh()]);
}

export function openNewFolderDialog(parent: string | undefined): void {
  if (parent === undefined) return;
  showDialog(NameDialog, {
    title: translate('dialog.newFolder.title'),
    label: translate('dialog.newFolder.label'),
    placeholder: translate('dialog.newFolder.placeholder'),
    submitText: translate('dialog.newFolder.submit'),
    onSubmit: async (name: string) => {
      const { path } = await api.createFolder(parent, name);
      await refreshAfterCreate();
      toastStore.push('success', translate('toast.folderCreated', { path }));
    },
  });
}

// A name without an extension becomes a Markdown file, so the rule is checked
// on the name with ".md" already appended.
export function validateNewFileName(text: string): NameValidation {
  const r = checkName(text, fileNameOnDisk);
  return r.ok ? r : { ok: false, message: translate(r.key, r.values) };
}

// A created Markdown note is selected in the tree and shown by `openNote`.
export function openNewFileDialog(parent: string | undefined, openNote: (path: string) => void = () => {}): void {
  if (parent === undefined) return;
  showDialog(NameDialog, {
    title: translate('dialog.newFile.title'),
    label: translate('dialog.newFile.label'),
    placeholder: translate('dialog.newFile.placeholder'),
    hint: translate('dialog.newFile.hintExt'),
    submitText: translate('dialog.newFile.submit'),
    validate: validateNewFileName,
    onSubmit: async (name: string) => {
      const { path } = await api.createFile(parent, name);
      await refreshAfterCreate();
      toastStore.push('success', translate('toast.fileCreated', { path }));
      if (isMarkdownName(path)) openNote(path);
    },
  });
}
