// The menu of one task and the project picker it opens. A right click on a
// row of a selection opens the bulk menu in its place.

import type { DateKind } from './capture';
import type { ProjectEntry } from '../projects';
import { taskSource, type PageTask } from './pageTask';
import type { BulkActions } from './bulkActions.svelte';
import {
  moveTaskBackFromSomeday,
  moveTaskToProject,
  moveTaskToSingleActions,
  moveTaskToSomeday,
  returnTaskToInbox,
  trashTaskWithUndo,
} from './taskActions';
import type { TaskEdit } from './taskEdit.svelte';
import type { ListCore, Point } from './taskListController.svelte';
import type { TaskSelection } from './taskSelection.svelte';

export class TaskMenus {
  taskMenu = $state<(Point & { task: PageTask }) | null>(null);
  projectPicker = $state<(Point & { task: PageTask }) | null>(null);

  constructor(
    private readonly list: ListCore,
    private readonly edit: TaskEdit,
    private readonly selection: TaskSelection,
    private readonly bulk: BulkActions,
  ) {}

  // A right click on the row of `task` at `at`.
  open(task: PageTask, at: Point): void {
    if (this.selection.keys.length > 1 && this.selection.has(task)) {
      this.bulk.menu = at;
      return;
    }
    this.selection.clear();
    this.taskMenu = { ...at, task };
  }

  close(): void {
    this.taskMenu = null;
  }

  source(task: PageTask) {
    const p = this.list.env.paths();
    return taskSource(task, p.inbox, p.singleActions, p.somedaySingleActions);
  }

  openProjectPicker(): void {
    const menu = this.taskMenu;
    this.close();
    if (menu) this.projectPicker = menu;
  }

  closeProjectPicker(): void {
    this.projectPicker = null;
  }

  async pickProject(project: ProjectEntry): Promise<void> {
    const picker = this.projectPicker;
    this.closeProjectPicker();
    if (picker && (await moveTaskToProject(this.list.env, picker.task, project))) void this.list.loadTasks();
  }

  // The menu's task; the menu closes first.
  private take(): PageTask | null {
    const task = this.taskMenu?.task ?? null;
    this.close();
    return task;
  }

  private async move(how: (task: PageTask) => Promise<boolean>): Promise<void> {
    const task = this.take();
    if (task && (await how(task))) void this.list.loadTasks();
  }

  moveToSingleActions = () => this.move((t) => moveTaskToSingleActions(this.list.env, t));
  moveToInbox = () => this.move((t) => returnTaskToInbox(this.list.env, t));
  moveToSomeday = () =>
    this.move((t) => (this.source(t) === 'someday-single-action' ? moveTaskBackFromSomeday(this.list.env, t) : moveTaskToSomeday(this.list.env, t)));
  trash = () => this.move((t) => trashTaskWithUndo(this.list.env, t));

  toggleTodayMarker(): void {
    const task = this.take();
    if (task) void this.list.toggleTodayMarker(task);
  }

  complete(): void {
    const task = this.take();
    if (task) void this.list.toggleDone(task);
  }

  setDate(kind: DateKind): void {
    const task = this.take();
    if (task) this.edit.editDate(task, kind);
  }

  assignContext(): void {
    const task = this.take();
    if (task) this.edit.startForPicker(task, '#');
  }

  openEditor(): void {
    const task = this.take();
    if (task) this.list.openInEditor(task);
  }
}
