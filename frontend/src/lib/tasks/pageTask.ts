// The page's task record, built from the index's task rows, and the loaders
// of the task views.

import type { Int64, TaskRow } from '../api/types';
import { localIsoDate, type IsoDate } from './dates';

export type { TaskRow };

// Index row ids: numbers, or bigints should one ever exceed 2^53.
export type TaskId = Int64;

export interface PageTask {
  id: TaskId;
  file: string;
  line: number;
  text: string;
  done: boolean;
  due: string | null;
  prio: number | null;
  tags: string[];
  blockId: string | null;
  project: string | null;
  hasTodayMarker: boolean;
  raw: string;
  doneDate: string | null;
  visibleFrom: string | null;
}

// The index queries the loaders need; method names and arguments are those
// of the page's command facade.
export interface TaskQueryApi {
  tasksForFile(file: string): Promise<TaskRow[]>;
  tasksForToday(todayIso: string, excludePrefix: string | null): Promise<TaskRow[]>;
  tasksForTag(tag: string, todayIso: string, excludePrefix: string | null): Promise<TaskRow[]>;
  tagsForTasks(taskIds: TaskId[]): Promise<[TaskId, string][]>;
}

// A task's key inside a list.
export function taskKey(task: { file: string; line: number }): string {
  return `${task.file}:${task.line}`;
}

// Told a list's rows before their context tags, which a second query
// answers: a list not shown yet can draw its rows at once.
export type RowsFirst = (tasks: PageTask[]) => void;

export async function toPageTasks(api: TaskQueryApi, rows: TaskRow[], rowsFirst?: RowsFirst): Promise<PageTask[]> {
  const tasks = rows.map(pageTask);
  if (rows.length === 0) return tasks;
  rowsFirst?.(tasks);
  const tagsById = new Map<string, string[]>();
  for (const [id, tag] of await api.tagsForTasks(rows.map((r) => r.id))) {
    const key = String(id);
    const list = tagsById.get(key);
    if (list) list.push(tag);
    else tagsById.set(key, [tag]);
  }
  return tasks.map((t) => {
    const tags = tagsById.get(String(t.id));
    return tags ? { ...t, tags } : t;
  });
}

function pageTask(r: TaskRow): PageTask {
  return {
    id: r.id,
    file: r.file,
    line: r.line,
    text: r.text,
    done: r.done,
    due: r.due,
    prio: r.prio,
    tags: [],
    blockId: r.block_id,
    project: r.project,
    hasTodayMarker: r.has_today_marker,
    raw: r.raw,
    doneDate: r.done_date,
    visibleFrom: r.visible_from,
  };
}

// Visible on `day`: no visible-from date, or one not after the day, or a due
// date not after it (a due date overrides a later visible-from date). The
// index's task queries apply the same rule.
export function isVisibleOn(task: Pick<PageTask, 'visibleFrom' | 'due'>, day: IsoDate): boolean {
  return task.visibleFrom === null || task.visibleFrom <= day || (task.due !== null && task.due <= day);
}

export async function loadFileTasks(api: TaskQueryApi, file: string, rowsFirst?: RowsFirst): Promise<PageTask[]> {
  return toPageTasks(api, await api.tasksForFile(file), rowsFirst);
}

export async function loadVisibleFileTasks(api: TaskQueryApi, file: string, rowsFirst?: RowsFirst): Promise<PageTask[]> {
  const today = localIsoDate();
  const rows = (await api.tasksForFile(file)).filter((r) => isVisibleOn({ visibleFrom: r.visible_from, due: r.due }, today));
  return toPageTasks(api, rows, rowsFirst);
}

export async function loadTodayTasks(api: TaskQueryApi, today: IsoDate, archivePrefix: string, rowsFirst?: RowsFirst): Promise<PageTask[]> {
  return toPageTasks(api, await api.tasksForToday(today, archivePrefix), rowsFirst);
}

export async function loadTagTasks(
  api: TaskQueryApi,
  tag: string,
  archivePrefix: string,
  excludeFiles: string[] = [],
  rowsFirst?: RowsFirst,
): Promise<PageTask[]> {
  const rows = await api.tasksForTag(tag, localIsoDate(), archivePrefix);
  const skip = new Set(excludeFiles);
  return toPageTasks(
    api,
    rows.filter((r) => !skip.has(r.file)),
    rowsFirst,
  );
}

export type DueState = 'overdue' | 'today' | 'later';

export function dueState(due: string | null, today: IsoDate): DueState | null {
  if (!due) return null;
  if (due < today) return 'overdue';
  return due === today ? 'today' : 'later';
}

export type TaskSource = 'inbox' | 'single-actions' | 'someday-single-action' | 'project' | 'standalone';

export function taskSource(
  task: Pick<PageTask, 'file' | 'project'>,
  inboxPath: string,
  singleActionsPath: string,
  somedaySingleActionsPath: string,
): TaskSource {
  if (task.file === inboxPath) return 'inbox';
  if (task.file === singleActionsPath) return 'single-actions';
  if (task.file === somedaySingleActionsPath) return 'someday-single-action';
  return task.project ? 'project' : 'standalone';
}

export { displayName } from '../projects';
