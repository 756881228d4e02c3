// The vault trash as its list shows it: what each entry was, where it was,
// and when it went.

import type { TrashEntry } from '../api';
import { parentOf } from '../vaultPath';
import { taskLineLabel } from '../tasks/lineGrammar';

export interface TrashRow {
  id: string;
  // The file or folder name; for a task line its text as written (the words
  // of its id for an entry that does not hold the line).
  name: string;
  // The folder the item was in ("" for the vault's top level); for a task
  // line, its note.
  where: string;
  isTask: boolean;
  deletedAt: Date | null;
}

// A task entry's id is "<stamp>-task-<slug>", the slug the first words of
// the line joined by "-".
const TASK_ID = /^\d{8}T\d{6}-task-(.+)$/;

export function trashRow(entry: TrashEntry): TrashRow {
  const isTask = entry.kind === 'task';
  const path = entry.originalPath.replace(/\/+$/, '');
  const name = isTask
    ? entry.rawLine !== undefined
      ? taskLineLabel(entry.rawLine)
      : (TASK_ID.exec(entry.id)?.[1] ?? entry.id).replaceAll('-', ' ')
    : path.slice(path.lastIndexOf('/') + 1);
  const at = new Date(entry.deletedAt);
  return { id: entry.id, name, where: isTask ? path : parentOf(path), isTask, deletedAt: Number.isNaN(at.getTime()) ? null : at };
}
