// What the projects board derives from a project's open tasks, its name
// search, and the names the conflict dialog proposes and accepts.

import { derived, writable } from 'svelte/store';
import type { TaskRow } from '../api';
import { isVisibleOn } from '../tasks/pageTask';

export type CardState = 'stuck' | 'active' | 'geparkt';

const openInLineOrder = (tasks: TaskRow[]) => tasks.filter((t) => !t.done).sort((a, b) => a.line - b.line);

export interface CardSummary {
  state: CardState;
  // Up to three next actions of an active card; the one task a parked card shows.
  tasks: TaskRow[];
}

// A card whose tasks are not loaded yet (null) counts as active without actions.
export function cardSummary(tasks: TaskRow[] | null, today: string): CardSummary {
  if (tasks === null) return { state: 'active', tasks: [] };
  const open = openInLineOrder(tasks);
  if (open.length === 0) return { state: 'stuck', tasks: [] };
  const visible = open.filter((t) => isVisibleOn({ visibleFrom: t.visible_from, due: t.due }, today));
  if (visible.length > 0) return { state: 'active', tasks: visible.slice(0, 3) };
  // Parked: the task that shows up first, ties in line order.
  const dated = open.filter((t) => t.visible_from);
  const first = dated.length > 0 ? dated.reduce((a, b) => (b.visible_from! < a.visible_from! ? b : a)) : open[0];
  return { state: 'geparkt', tasks: [first] };
}

// 2026-03-07 → "07.03."
export const dayAndMonth = (iso: string) => `${iso.slice(8, 10)}.${iso.slice(5, 7)}.`;

function createProjectSearchStore() {
  const query = writable('');
  const view = derived(query, (q) => {
    const needle = q.trim().toLowerCase();
    return {
      query: q,
      active: needle !== '',
      matches: (folderName: string) => needle === '' || folderName.toLowerCase().includes(needle),
    };
  });
  return {
    subscribe: view.subscribe,
    set: (q: string) => query.set(q),
    clear: () => query.set(''),
  };
}

export const projectSearchStore = createProjectSearchStore();

function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? [name, ''] : [name.slice(0, dot), name.slice(dot)];
}

// "Site" → "Site (2)", "Plan.md" → "Plan (2).md": the first free number up
// to 999, else a "(copy)".
export function proposeFreeName(source: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  const [stem, ext] = splitExtension(source);
  for (let n = 2; n <= 999; n++) {
    const candidate = `${stem} (${n})${ext}`;
    if (!names.has(candidate)) return candidate;
  }
  return `${stem} (copy)${ext}`;
}

export const conflictStem = (name: string) => splitExtension(name)[0];

export type ConflictNameCheck = { ok: true; value: string } | { ok: false; key: string };

export function checkConflictName(text: string, source: string, taken: Iterable<string>): ConflictNameCheck {
  const value = text.trim();
  if (value === '') return { ok: false, key: 'dialog.nameConflict.errEmpty' };
  if (value === source) return { ok: false, key: 'dialog.nameConflict.errSameAsSource' };
  if (new Set(taken).has(value)) return { ok: false, key: 'dialog.nameConflict.errStillCollides' };
  return { ok: true, value };
}

// `load` whose answers to the calls made in one run of the page's script
// (the cards a column makes at once) are handed out together, once the last
// of them has come: the board is then laid out and drawn once for those
// cards, not once for each answer. A failed call fails only its own caller.
export function answeredTogether<T>(load: (key: string) => Promise<T>): (key: string) => Promise<T> {
  let open: Promise<unknown>[] | null = null;
  let all: Promise<unknown> = Promise.resolve();
  return (key) => {
    const mine = load(key);
    if (open === null) {
      const calls: Promise<unknown>[] = [];
      open = calls;
      // The run's calls are all made before its first queued task runs.
      all = new Promise((resolve) =>
        queueMicrotask(() => {
          open = null;
          resolve(Promise.allSettled(calls));
        }),
      );
    }
    open.push(mine);
    return all.then(() => mine);
  };
}
