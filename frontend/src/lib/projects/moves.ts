// Dropping a file, folder or project card onto a folder: the move itself, the
// question when the name is taken, and what "Overwrite" does.

import { api, type TreeNode } from '../api';
import { translate } from '../i18n';
import { errorText } from '../errorText';
import { parentOf } from '../vaultPath';

export type ConflictChoice = { kind: 'cancel' } | { kind: 'overwrite' } | { kind: 'rename'; name: string };

export interface DropDeps {
  // Asks how to resolve a taken name; `taken` are the names in the target folder.
  askConflict: (node: Pick<TreeNode, 'kind' | 'name'>, target: string, taken: string[]) => Promise<ConflictChoice>;
  // The names the tree holds directly in `folder`.
  namesIn: (folder: string) => string[];
  refresh: () => Promise<void>;
  // Tabs and buffers follow the moved item.
  followMove: (from: string, to: string) => void;
  toast: (kind: 'success' | 'error', text: string) => void;
  // The board makes sure the area folder exists; the explorer drops only on folders it lists.
  ensureTarget?: boolean;
}

async function ensureFolder(path: string) {
  if (await api.pathExists(path)) return;
  try {
    await api.createFolder(parentOf(path), path.slice(path.lastIndexOf('/') + 1));
  } catch (e) {
    if (!errorText(e).includes('already exists')) throw e;
  }
}

// Moves `node` into the folder `target`; answers whether it moved.
export async function dropOnFolder(deps: DropDeps, node: Pick<TreeNode, 'kind' | 'name' | 'path'>, target: string): Promise<boolean> {
  const move = async (newName: string | null) => {
    if (deps.ensureTarget) await ensureFolder(target);
    const result = await api.movePathTo(node.path, target, newName);
    deps.followMove(node.path, result.to);
    await deps.refresh();
    deps.toast('success', translate('toast.moved', { name: newName ?? node.name }));
  };
  try {
    if (!(await api.pathExists(`${target}/${node.name}`))) {
      await move(null);
      return true;
    }
    const choice = await deps.askConflict(node, target, deps.namesIn(target));
    if (choice.kind === 'cancel') return false;
    if (choice.kind === 'rename') {
      await move(choice.name);
      return true;
    }
    await overwrite(node, target, move);
    return true;
  } catch (e) {
    console.error('move onto folder failed', e);
    deps.toast('error', errorText(e));
    return false;
  }
}

// The item in the way goes to the vault trash first; when the move then
// fails, it comes back from the trash, and the error says so.
async function overwrite(node: Pick<TreeNode, 'name'>, target: string, move: (newName: string | null) => Promise<void>) {
  const existing = `${target}/${node.name}`;
  const entry = await api.deleteToTrash(existing);
  try {
    await move(null);
  } catch (e) {
    let restored = true;
    try {
      await api.restoreFromTrash(entry.id);
    } catch (restoreError) {
      console.error('restoring the overwritten item failed', restoreError);
      restored = false;
    }
    const key = restored ? 'toast.overwriteMoveFailedRestored' : 'toast.overwriteMoveFailedInTrash';
    throw translate(key, { name: node.name, error: errorText(e) });
  }
}
