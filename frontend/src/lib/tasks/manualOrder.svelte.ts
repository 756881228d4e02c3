// The manual order of a list: a row dragged to another place. The order is
// stored by block id, so the rows without one get an id written first; the
// list holds back watcher reloads until the ids are on disk.

import { appendBlockId, mintBlockId } from './lineGrammar';
import { moveToDropPosition, sameIds } from './listOrder';
import { taskKey, type PageTask } from './pageTask';
import { reportFailure } from './taskActions';
import type { ListCore } from './taskListController.svelte';
import { editTaskLine } from './taskLines';

export class ManualOrder {
  // The row being dragged.
  fromKey = $state<string | null>(null);
  minting = $state(false);

  constructor(
    private readonly list: ListCore,
    private readonly active: () => boolean,
  ) {}

  busy = $derived(this.fromKey !== null || this.minting);

  begin(task: PageTask): void {
    if (this.active()) this.fromKey = taskKey(task);
  }

  // A drag that ended without a drop.
  end(): void {
    this.fromKey = null;
  }

  // The drop of the row at index `from` of the list at index `to`.
  async drop(from: number, to: number): Promise<void> {
    const { env, listKey: key } = this.list;
    const fromKey = this.fromKey;
    const rows = this.list.groups[0]?.tasks ?? [];
    const index = fromKey !== null ? rows.findIndex((t) => taskKey(t) === fromKey) : from;
    const order = key ? moveToDropPosition(rows, index, to) : null;
    if (!key || !order) {
      this.fromKey = null;
      return;
    }
    this.minting = true;
    this.fromKey = null;
    try {
      const ids: string[] = [];
      for (const task of order) {
        if (task.blockId !== null) {
          ids.push(task.blockId);
          continue;
        }
        const id = mintBlockId();
        try {
          this.list.storeRaw(task, await editTaskLine(env.api, task.file, task.line, task.raw, (l) => appendBlockId(l, id)));
          task.blockId = id;
          ids.push(id);
        } catch (e) {
          reportFailure(env, e);
        }
      }
      if (!sameIds(ids, env.orderFor(key))) env.setOrder(key, ids);
    } finally {
      this.minting = false;
    }
    // Watcher batches were held back while ids were written; one reload now
    // reads the lines as they stand.
    await this.list.loadTasks();
  }
}
