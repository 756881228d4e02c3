// What the bulk menu does to the selected tasks: move them to another
// context, complete the open ones, or trash them with one Undo for the
// batch. A line changed since it was listed is reported and left alone; the
// selection ends and the list reloads after each action.

import { retagTaskLine } from './lineGrammar';
import { localIsoDate } from './dates';
import { trashOrder } from './listOrder';
import { reportFailure, restoreEntries } from './taskActions';
import type { ListCore, Point } from './taskListController.svelte';
import { editTaskLine, toggleDoneLine, trashTask } from './taskLines';
import type { TaskSelection } from './taskSelection.svelte';

export class BulkActions {
  menu = $state<Point | null>(null);
  contextPicker = $state<Point | null>(null);

  constructor(
    private readonly list: ListCore,
    private readonly selection: TaskSelection,
  ) {}

  // The contexts the selection may move to: all but the list's own.
  contextTargets = $derived.by(() => {
    const own = this.list.ownContextTag?.toLowerCase();
    return this.list.uniqueTags().filter((t) => t.toLowerCase() !== own);
  });

  get open(): boolean {
    return this.menu !== null || this.contextPicker !== null;
  }

  closeMenu(): void {
    this.menu = null;
  }

  openContextPicker(): void {
    const at = this.menu;
    this.closeMenu();
    this.contextPicker = at;
  }

  closeContextPicker(): void {
    this.contextPicker = null;
  }

  private async finish() {
    this.selection.clear();
    await this.list.loadTasks();
  }

  async moveToContext(tag: string): Promise<void> {
    this.closeContextPicker();
    const { env } = this.list;
    const own = this.list.ownContextTag;
    let changed = 0;
    let failed = 0;
    for (const task of this.selection.tasks) {
      try {
        const line = await editTaskLine(env.api, task.file, task.line, task.raw, (l) => retagTaskLine(l, own, tag));
        if (line !== task.raw) changed++;
        this.list.storeRaw(task, line);
      } catch (e) {
        failed++;
        reportFailure(env, e);
      }
    }
    if (changed > 0 && failed === 0) {
      env.toasts.push({ kind: 'success', message: env.t('bulk.toast.movedToContext', { count: changed, target: tag }) });
    }
    await this.finish();
  }

  async complete(): Promise<void> {
    this.closeMenu();
    const { env } = this.list;
    let done = 0;
    for (const task of this.selection.tasks.filter((t) => !t.done)) {
      try {
        this.list.storeRaw(task, await toggleDoneLine(env.api, task.file, task.line, task.raw, localIsoDate()));
        done++;
      } catch (e) {
        reportFailure(env, e);
      }
    }
    if (done > 0) env.toasts.push({ kind: 'success', message: env.t('bulk.toast.completed', { count: done }) });
    await this.finish();
  }

  // Trashes bottom-up per note, so that no removal shifts a line still to come.
  async trash(): Promise<void> {
    this.closeMenu();
    const { env } = this.list;
    const ids: string[] = [];
    for (const task of trashOrder(this.selection.tasks)) {
      try {
        ids.push((await trashTask(env.api, task)).id);
      } catch (e) {
        reportFailure(env, e);
      }
    }
    if (ids.length > 0) {
      env.toasts.push({
        kind: 'info',
        message: env.t('bulk.toast.trashed', { count: ids.length }),
        durationMs: 8000,
        action: { label: env.t('taskMenu.toast.undo'), run: () => void restoreEntries(env, ids) },
      });
    }
    await this.finish();
  }
}
