// Grouping and ordering of a task list by its sort mode.

import { comingSunday, type IsoDate } from './dates';
import type { PageTask } from './pageTask';

export const SORT_MODES = ['dueDate', 'priority', 'alphabetical', 'creationOrder', 'manual', 'project', 'context'] as const;
export type SortMode = (typeof SORT_MODES)[number];

export function isSortMode(value: unknown): value is SortMode {
  return typeof value === 'string' && (SORT_MODES as readonly string[]).includes(value);
}

export interface TaskGroup {
  key: string;
  // Suffix of the label's message key under "inbox.group.", or empty.
  labelKey: string;
  // A project or tag name shown as it is.
  labelLiteral: string;
  area: string | null;
  tasks: PageTask[];
}

export interface GroupOptions {
  today: IsoDate;
  hideCompleted?: boolean;
  // Block ids of the list's manual order.
  manualOrder?: string[];
  singleActionsPath?: string;
  locale?: string;
}

// Due date ascending, undated last, then line; the stable sort keeps the
// load order of the remaining ties.
function byDue(a: PageTask, b: PageTask): number {
  if (a.due !== b.due) {
    if (a.due === null) return 1;
    if (b.due === null) return -1;
    return a.due < b.due ? -1 : 1;
  }
  return a.line - b.line;
}

const byLine = (a: PageTask, b: PageTask) => a.line - b.line;

function group(key: string, labelKey: string, tasks: PageTask[], labelLiteral = '', area: string | null = null): TaskGroup {
  return { key, labelKey, labelLiteral, area, tasks };
}

function bucketed(tasks: PageTask[], order: string[], bucketOf: (t: PageTask) => string, keyPrefix = ''): TaskGroup[] {
  const buckets = new Map<string, PageTask[]>(order.map((k) => [k, []]));
  for (const t of tasks) buckets.get(bucketOf(t))!.push(t);
  return order.map((k) => group(keyPrefix + k, k, buckets.get(k)!.sort(byDue)));
}

function dueBucket(t: PageTask, today: IsoDate, sunday: IsoDate): string {
  if (t.due === null) return 'noDate';
  if (t.due < today) return 'overdue';
  if (t.due === today) return 'today';
  return t.due <= sunday ? 'thisWeek' : 'later';
}

// The area of a project task: the folder two levels above its note.
function areaOfFile(file: string): string | null {
  const parts = file.split('/');
  return parts.length >= 3 ? parts[parts.length - 3] : null;
}

export function groupTasks(all: PageTask[], sortBy: SortMode, opts: GroupOptions): TaskGroup[] {
  const tasks = opts.hideCompleted ? all.filter((t) => !t.done) : [...all];
  const collator = new Intl.Collator(opts.locale, { sensitivity: 'base' });
  let groups: TaskGroup[];

  switch (sortBy) {
    case 'dueDate': {
      const sunday = comingSunday(opts.today);
      groups = bucketed(tasks, ['overdue', 'today', 'thisWeek', 'later', 'noDate'], (t) => dueBucket(t, opts.today, sunday));
      break;
    }
    case 'priority':
      groups = bucketed(tasks, ['p1', 'p2', 'p3', 'noPrio'], (t) => (t.prio === 1 || t.prio === 2 || t.prio === 3 ? `p${t.prio}` : 'noPrio'));
      break;
    case 'alphabetical':
      groups = [
        group(
          'all',
          '',
          tasks.sort((a, b) => collator.compare(a.text, b.text)),
        ),
      ];
      break;
    case 'creationOrder':
      groups = [group('all', '', tasks.sort(byLine))];
      break;
    case 'manual': {
      const position = new Map((opts.manualOrder ?? []).map((id, i) => [id, i]));
      const pos = (t: PageTask) => (t.blockId !== null ? position.get(t.blockId) : undefined) ?? Infinity;
      groups = [
        group(
          'all',
          '',
          tasks.sort((a, b) => pos(a) - pos(b) || a.line - b.line),
        ),
      ];
      break;
    }
    case 'project': {
      const byName = new Map<string, PageTask[]>();
      const single: PageTask[] = [];
      const other: PageTask[] = [];
      for (const t of tasks) {
        if (t.project) {
          const list = byName.get(t.project);
          if (list) list.push(t);
          else byName.set(t.project, [t]);
        } else if (t.file === opts.singleActionsPath) single.push(t);
        else other.push(t);
      }
      groups = [...byName.keys()]
        .sort((a, b) => collator.compare(a, b))
        .map((name) => {
          const list = byName.get(name)!.sort(byDue);
          return group(`project:${name}`, '', list, name, areaOfFile(list[0].file));
        });
      groups.push(group('project:__singleActions__', 'singleActions', single.sort(byDue)));
      groups.push(group('project:__other__', 'other', other.sort(byDue)));
      break;
    }
    case 'context': {
      const byTag = new Map<string, { label: string; tasks: PageTask[] }>();
      const untagged: PageTask[] = [];
      for (const t of tasks) {
        const seen = new Set<string>();
        for (const tag of t.tags) {
          const lower = tag.toLowerCase();
          if (seen.has(lower)) continue;
          seen.add(lower);
          const entry = byTag.get(lower);
          if (entry) entry.tasks.push(t);
          else byTag.set(lower, { label: tag, tasks: [t] });
        }
        if (seen.size === 0) untagged.push(t);
      }
      groups = [...byTag.entries()]
        .sort(([a], [b]) => collator.compare(a, b))
        .map(([lower, { label, tasks: list }]) => group(`context:${lower}`, '', list.sort(byDue), label));
      groups.push(group('context:__noContext__', 'noContext', untagged.sort(byDue)));
      break;
    }
  }
  return groups.filter((g) => g.tasks.length > 0);
}
