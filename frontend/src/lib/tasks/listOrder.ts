// The arithmetic of a list's manual order and of its multi-selection.

import type { PageTask } from './pageTask';
import { taskKey } from './pageTask';

// The list after moving the item at `from` to the drop position `to` (a
// position between rows, 0 … length), or null when the drop changes nothing.
export function moveToDropPosition<T>(items: T[], from: number, to: number): T[] | null {
  if (from < 0 || from >= items.length || to < 0 || to > items.length) return null;
  if (to === from || to === from + 1) return null;
  const out = [...items];
  const [moved] = out.splice(from, 1);
  out.splice(to > from ? to - 1 : to, 0, moved);
  return out;
}

export function sameIds(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

// Selection after a click with Cmd or Ctrl: the row flips in or out.
export function toggleSelected(selected: string[], key: string): string[] {
  return selected.includes(key) ? selected.filter((k) => k !== key) : [...selected, key];
}

// Selection after a click with Shift: the rows from the anchor (else the
// first selected row) to the clicked one, in display order.
export function rangeSelection(flatKeys: string[], anchor: string | null, selected: string[], clicked: string): string[] {
  const from = flatKeys.indexOf(anchor ?? selected[0] ?? '');
  const to = flatKeys.indexOf(clicked);
  if (to < 0) return [];
  if (from < 0) return [clicked];
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  return [...new Set(flatKeys.slice(lo, hi + 1))];
}

// Keys are "{file}:{line}", so after lines shift a key may name another task.
// A selected key survives a reload only where the same task still stands at
// that line: the same block id, or without one the same line text.
export function reconcileSelection(selected: string[], before: PageTask[], after: PageTask[]): string[] {
  // Most loads have nothing selected: a long list is then not indexed twice.
  if (selected.length === 0) return selected;
  const old = new Map(before.map((t) => [taskKey(t), t]));
  const now = new Map(after.map((t) => [taskKey(t), t]));
  return selected.filter((key) => {
    const a = old.get(key);
    const b = now.get(key);
    if (!a || !b) return false;
    return a.blockId !== null ? a.blockId === b.blockId : b.blockId === null && a.raw === b.raw;
  });
}

// Bulk trash removes lines bottom-up inside each note, so that removing a
// line never shifts one still to come.
export function trashOrder(tasks: PageTask[]): PageTask[] {
  return [...tasks].sort((a, b) => (a.file < b.file ? -1 : a.file > b.file ? 1 : b.line - a.line));
}
