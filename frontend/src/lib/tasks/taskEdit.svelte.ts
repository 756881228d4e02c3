// The edit of a task in its row: the text is saved a moment after each pause
// in typing and on Enter; a text with "@" waits for Enter, which moves the
// task where the mention sends it. A menu item or a pill may open the edit
// only for one picker: the pick, or closing the picker, ends it again.

import { removeDateToken, type DateKind, type Trigger } from './capture';
import { rewriteTaskBody, taskEditText } from './lineGrammar';
import { mentionRoute, routeToast } from './mentionRoute';
import { taskKey, type PageTask } from './pageTask';
import { reportStaleLine } from './taskActions';
import { TaskField } from './taskField.svelte';
import type { ListCore } from './taskListController.svelte';
import { editTaskLine, moveTaskWithText } from './taskLines';

const PERSIST_DELAY_MS = 300;

export class TaskEdit {
  // The task being edited.
  key = $state<string | null>(null);
  readonly field: TaskField;

  private pickerKey: string | null = null;
  // The text before a date pick cleared the date, put back when the picker
  // closes without a pick.
  private dateRestore: { key: string; value: string } | null = null;
  private persistTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly list: ListCore) {
    this.field = new TaskField(list.env, list.triggers, {
      commit: () => void this.commit(),
      cancel: () => this.cancel(),
      typed: () => this.restartPersistTimer(),
    });
  }

  private task(): PageTask | null {
    return this.list.tasks.find((t) => taskKey(t) === this.key) ?? null;
  }

  start(task: PageTask): void {
    const key = taskKey(task);
    if (this.key !== null && this.key !== key) void this.commit();
    this.key = key;
    this.pickerKey = null;
    this.dateRestore = null;
    this.field.reset(taskEditText(task));
    this.field.focusSoon(this.field.cursor);
  }

  // Opens the edit of `task` for the picker of `trigger` alone.
  startForPicker(task: PageTask, trigger: Trigger, kind: DateKind = 'due'): void {
    this.start(task);
    this.pickerKey = taskKey(task);
    this.field.insertTrigger(trigger, kind, false);
  }

  // The date picker of a menu item or a pill: the old date leaves the text
  // while the picker is open.
  editDate(task: PageTask, kind: DateKind): void {
    this.start(task);
    this.pickerKey = taskKey(task);
    this.dateRestore = { key: taskKey(task), value: this.field.text };
    this.field.text = removeDateToken(this.field.text, kind);
    this.field.insertTrigger('/', kind, false);
  }

  private holdsRouting(value: string) {
    return this.list.routing && value.includes('@');
  }

  private restartPersistTimer() {
    this.stopPersistTimer();
    if (this.holdsRouting(this.field.text)) return;
    this.persistTimer = setTimeout(() => {
      this.persistTimer = null;
      void this.persist();
    }, PERSIST_DELAY_MS);
  }

  stopPersistTimer(): void {
    if (this.persistTimer !== null) clearTimeout(this.persistTimer);
    this.persistTimer = null;
  }

  async persist(): Promise<void> {
    const task = this.task();
    if (task) await this.writeText(task, this.field.text.trim());
  }

  private async writeText(task: PageTask, value: string): Promise<void> {
    if (value === '' || value === taskEditText(task)) return;
    try {
      await this.rewrite(task, value);
      void this.list.loadTasks();
    } catch (e) {
      this.reportWriteFailure('persist edit', e);
    }
  }

  private async rewrite(task: PageTask, value: string) {
    const { api } = this.list.env;
    this.list.storeRaw(task, await editTaskLine(api, task.file, task.line, task.raw, (l) => rewriteTaskBody(l, value)));
  }

  private reportWriteFailure(what: string, e: unknown) {
    const env = this.list.env;
    if (reportStaleLine(env, e)) return;
    console.error(`${what} failed:`, e);
    env.toasts.push({ kind: 'error', message: env.t('toast.taskWriteFailed') });
  }

  private end() {
    this.key = null;
    this.pickerKey = null;
    this.dateRestore = null;
    this.field.fromIcon = false;
    this.field.dismissedAt = null;
  }

  async commit(): Promise<void> {
    this.stopPersistTimer();
    const task = this.task();
    const value = this.field.text.trim();
    this.end();
    if (!task || value === '') return;
    if (!this.holdsRouting(value)) {
      await this.writeText(task, value);
      return;
    }
    const env = this.list.env;
    const route = mentionRoute(env, value, task.file);
    try {
      let moved = false;
      if (route.kind !== 'default' && route.strippedText !== '') {
        moved = (await moveTaskWithText(env.api, task, route.targetPath, route.strippedText)) === 'moved';
        const toast = moved ? routeToast(env, route, 'mention.movedToProject') : null;
        if (toast) env.toasts.push(toast);
      }
      if (!moved && route.strippedText !== '' && route.strippedText !== taskEditText(task)) await this.rewrite(task, route.strippedText);
    } catch (e) {
      this.reportWriteFailure('commitEdit routing', e);
    }
    void this.list.loadTasks();
  }

  cancel(): void {
    this.stopPersistTimer();
    this.end();
  }

  applyMention(value: string): void {
    const m = this.field.applyMention(value);
    if (!m) return;
    if (m.trigger === '/') this.dateRestore = null;
    if (this.pickerKey === this.key) {
      void this.commit();
      return;
    }
    this.field.focusSoon(this.field.cursor);
    this.restartPersistTimer();
  }

  closeMention(): void {
    this.field.closeMention();
    const restore = this.dateRestore;
    if (restore && restore.key === this.key) {
      this.field.text = restore.value;
      this.field.cursor = restore.value.length;
      this.dateRestore = null;
      this.stopPersistTimer();
    }
    if (this.pickerKey !== null && this.pickerKey === this.key) this.cancel();
  }
}
