// Task operations with their feedback: moves between notes and the trash,
// each confirmed or reported by a toast.

import type { ProjectEntry } from '../projects';
import { displayName, type PageTask, type TaskQueryApi } from './pageTask';
import { isStaleLineError, moveTaskToFile, trashTask, type TaskLineApi } from './taskLines';
import { errorText } from '../errorText';

export type ToastKind = 'success' | 'info' | 'error';

export interface ToastRequest {
  kind: ToastKind;
  message: string;
  action?: { label: string; run: () => void };
  durationMs?: number;
}

export interface Toaster {
  push(toast: ToastRequest): void;
}

export type Translate = (key: string, values?: Record<string, string | number>) => string;

// The notes the task views read and write; the defaults hold until the vault
// settings are loaded.
export interface TaskPaths {
  inbox: string;
  singleActions: string;
  somedaySingleActions: string;
  archive: string;
  projects: string;
}

export const DEFAULT_PATHS: TaskPaths = {
  inbox: '00_Inbox.md',
  singleActions: '01_Projekte/Single Actions.md',
  somedaySingleActions: '01_Projekte/Someday-Maybe/Someday-Single-Actions.md',
  archive: '04_Archiv',
  projects: '01_Projekte',
};

export interface TaskApi extends TaskLineApi, TaskQueryApi {
  restoreFromTrash(id: string): Promise<unknown>;
}

export interface TaskEnv {
  api: TaskApi;
  toasts: Toaster;
  t: Translate;
  paths(): TaskPaths;
}

// Shows the one stale-line toast when `e` is a stale line; says whether it was.
export function reportStaleLine(env: Pick<TaskEnv, 'toasts' | 't'>, e: unknown): boolean {
  if (!isStaleLineError(e)) return false;
  env.toasts.push({ kind: 'error', message: env.t('toast.staleList') });
  return true;
}

// Reports a failed operation: the stale toast, or the error's own text.
export function reportFailure(env: Pick<TaskEnv, 'toasts' | 't'>, e: unknown): void {
  if (!reportStaleLine(env, e)) env.toasts.push({ kind: 'error', message: errorText(e) });
}

async function moveWithToast(env: TaskEnv, task: PageTask, target: string, message: () => string): Promise<boolean> {
  try {
    if ((await moveTaskToFile(env.api, task, target)) === 'noop') return false;
    env.toasts.push({ kind: 'success', message: message() });
    return true;
  } catch (e) {
    reportFailure(env, e);
    return false;
  }
}

// Each returns whether the task left its note.
export function moveTaskToProject(env: TaskEnv, task: PageTask, project: ProjectEntry): Promise<boolean> {
  return moveWithToast(env, task, project.tasksPath, () => env.t('taskMenu.toast.movedToProject', { project: displayName(project.name) }));
}

export function moveTaskToSingleActions(env: TaskEnv, task: PageTask): Promise<boolean> {
  return moveWithToast(env, task, env.paths().singleActions, () => env.t('taskMenu.toast.markedAsSingleAction'));
}

export function returnTaskToInbox(env: TaskEnv, task: PageTask): Promise<boolean> {
  return moveWithToast(env, task, env.paths().inbox, () => env.t('taskMenu.toast.returnedToInbox'));
}

export function moveTaskToSomeday(env: TaskEnv, task: PageTask): Promise<boolean> {
  return moveWithToast(env, task, env.paths().somedaySingleActions, () => env.t('taskMenu.toast.movedToSomeday'));
}

export function moveTaskBackFromSomeday(env: TaskEnv, task: PageTask): Promise<boolean> {
  return moveWithToast(env, task, env.paths().singleActions, () => env.t('taskMenu.toast.movedBackFromSomeday'));
}

// Trashes one task with an Undo that puts the line back.
export async function trashTaskWithUndo(env: TaskEnv, task: PageTask): Promise<boolean> {
  try {
    const entry = await trashTask(env.api, task);
    env.toasts.push({
      kind: 'info',
      message: env.t('taskMenu.toast.trashed'),
      durationMs: 8000,
      action: { label: env.t('taskMenu.toast.undo'), run: () => void restoreEntries(env, [entry.id]) },
    });
    return true;
  } catch (e) {
    reportFailure(env, e);
    return false;
  }
}

// Restores trash entries in the reverse order of their trashing. A restored
// line goes to the end of its note, and a batch trashes each note's lines
// bottom-up, so the lines come back in their old order.
export async function restoreEntries(env: Pick<TaskEnv, 'api' | 'toasts'>, ids: string[]): Promise<void> {
  for (const id of [...ids].reverse()) {
    try {
      await env.api.restoreFromTrash(id);
    } catch (e) {
      env.toasts.push({ kind: 'error', message: errorText(e) });
    }
  }
}
