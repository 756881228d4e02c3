// The rows of a list selected for a bulk action: a click with Ctrl flips a
// row in or out, one with Shift takes the rows from the anchor to it, and a
// plain click ends the selection. Selected rows are named by their keys.

import { rangeSelection, reconcileSelection, toggleSelected } from './listOrder';
import { taskKey, type PageTask } from './pageTask';

// The modifier keys of a click on a row.
export interface ClickMods {
  toggle?: boolean;
  extend?: boolean;
}

export class TaskSelection {
  keys = $state<string[]>([]);
  anchor = $state<string | null>(null);

  // The rows shown in display order.
  constructor(private readonly rows: () => PageTask[]) {}

  // The selected tasks in display order, each once.
  tasks = $derived.by(() => {
    const keys = new Set(this.keys);
    const seen = new Set<string>();
    return this.rows().filter((t) => {
      const k = taskKey(t);
      if (!keys.has(k) || seen.has(k)) return false;
      seen.add(k);
      return true;
    });
  });

  has(task: PageTask): boolean {
    return this.keys.includes(taskKey(task));
  }

  clear(): void {
    this.keys = [];
    this.anchor = null;
  }

  // A click on a row, before the row's own handlers; true when the click
  // changed the selection (the row then does nothing else with it).
  click(task: PageTask, mods: ClickMods): boolean {
    const key = taskKey(task);
    if (mods.toggle) {
      this.keys = toggleSelected(this.keys, key);
      this.anchor = key;
      return true;
    }
    if (mods.extend && (this.anchor !== null || this.keys.length > 0)) {
      this.keys = rangeSelection(this.rows().map(taskKey), this.anchor, this.keys, key);
      return true;
    }
    this.clear();
    return false;
  }

  // Keeps across a reload only the keys that name the same task still.
  reconcile(before: PageTask[], after: PageTask[]): void {
    this.keys = reconcileSelection(this.keys, before, after);
    if (this.anchor !== null && !this.keys.includes(this.anchor)) this.anchor = null;
  }
}
