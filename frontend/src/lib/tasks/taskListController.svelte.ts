// The controller behind every task list: loading and reloading, grouping by
// the sort mode, in-place editing with the capture triggers, the task menu,
// the multi-selection with its bulk actions, the manual order and the inline
// add. The view renders its state and forwards the user's actions here.

import {
  applyMention,
  convertDateTokens,
  findTrigger,
  insertTriggerAtEnd,
  isDeferAfterDue,
  missingTags,
  removeDateToken,
  routeByMention,
  scanCaptureTokens,
  tokenEndingAt,
  ALL_TRIGGERS,
  type ActiveTrigger,
  type DateKind,
  type Trigger,
} from './capture';
import type { VaultChange } from '../api/types';
import type { ProjectEntry } from '../projects';
import { localIsoDate } from './dates';
import { groupTasks, type SortMode, type TaskGroup } from './grouping';
import { appendBlockId, mintBlockId, retagTaskLine, rewriteTaskBody, taskEditText } from './lineGrammar';
import { moveToDropPosition, rangeSelection, reconcileSelection, sameIds, toggleSelected, trashOrder } from './listOrder';
import { displayName, taskKey, taskSource, type PageTask, type RowsFirst } from './pageTask';
import {
  moveTaskBackFromSomeday,
  moveTaskToProject,
  moveTaskToSingleActions,
  moveTaskToSomeday,
  reportFailure,
  reportStaleLine,
  restoreEntries,
  returnTaskToInbox,
  trashTaskWithUndo,
  type TaskEnv,
} from './taskActions';
import { appendTaskLine, editTaskLine, moveTaskWithText, toggleDoneLine, toggleTodayMarkerLine, trashTask } from './taskLines';
import { errorText } from '../errorText';

// What a controller needs of the page around it.
export interface TaskListEnv extends TaskEnv {
  locale(): string;
  activeProjects(): ProjectEntry[];
  // Context tags for pickers: the counted ones, then the ones known only to
  // the metadata.
  contextTags(): string[];
  orderFor(listKey: string): string[];
  setOrder(listKey: string, ids: string[]): void;
  openEditor(file: string, line: number): void;
  // Subscribes to flushed watcher batches; returns the unsubscribe.
  onVaultBatch(handler: (changes: VaultChange[]) => void): () => void;
  // Calls the handler once the start's rescan has run (at once when it has).
  onVaultSynced(handler: () => void): () => void;
  // Told when the list's first load has ended.
  listLoaded(): void;
  // Hands over the shell's capture requests, the pending one first.
  onCaptureRequest(take: () => void): () => void;
}

export interface TaskListConfig {
  // The list's tasks; `rowsFirst`, when given, is told the rows before their
  // context tags are asked for.
  load(rowsFirst?: RowsFirst): Promise<PageTask[]>;
  watcherShouldReload(changes: VaultChange[]): boolean;
  sortBy?(): SortMode;
  hideCompleted?(): boolean;
  persistSort?(mode: SortMode): Promise<unknown>;
  persistHideCompleted?(hide: boolean): Promise<unknown>;
  listKey?(): string | null;
  inlineAddTarget?(): string;
  inlineAddTags?(): string[];
  triggers?: Trigger[];
  allowAtRouting?: boolean;
  loadOnMount?: boolean;
}

export interface Point {
  x: number;
  y: number;
}

const PERSIST_DELAY_MS = 300;

// `shown` with the tags that `loaded`, the same rows, gives them.
function withTagsOf(shown: PageTask[], loaded: PageTask[]): PageTask[] {
  const tags = new Map(loaded.map((t) => [taskKey(t), t.tags]));
  return shown.map((t) => {
    const own = tags.get(taskKey(t));
    return own && own.length > 0 ? { ...t, tags: own } : t;
  });
}

export class TaskListController {
  // The loaded tasks as plain records: a long list is read whole by the
  // grouping, which must not make every field of every task reactive. A
  // task that changes is replaced in the list.
  tasks = $state.raw<PageTask[]>([]);
  loading = $state(true);
  loadError = $state<string | null>(null);
  sortOpen = $state(false);

  editingKey = $state<string | null>(null);
  // The task whose edit a menu item or a pill opened only for its picker:
  // the pick (or closing the picker) ends that edit again.
  private pickerEditKey: string | null = null;
  editingValue = $state('');
  editInputEl = $state<HTMLInputElement | null>(null);
  editCursor = $state(0);
  editDismissedAt = $state<number | null>(null);
  editIconAnchorEl = $state<HTMLElement | null>(null);
  pendingDateKind = $state<DateKind>('due');
  dateEditRestore = $state<{ key: string; value: string } | null>(null);

  taskMenu = $state<(Point & { task: PageTask }) | null>(null);
  projectPicker = $state<(Point & { task: PageTask }) | null>(null);
  selectedKeys = $state<string[]>([]);
  selectionAnchor = $state<string | null>(null);
  bulkMenu = $state<Point | null>(null);
  bulkContextPicker = $state<Point | null>(null);
  reorderFromKey = $state<string | null>(null);
  minting = $state(false);

  inlineAddText = $state('');
  inlineAddFocused = $state(false);
  inlineAddInputEl = $state<HTMLInputElement | null>(null);
  inlineAddCursor = $state(0);
  inlineAddDismissedAt = $state<number | null>(null);
  inlineAddScrollLeft = $state(0);
  iconAnchorEl = $state<HTMLElement | null>(null);

  // The local date the list was last grouped for.
  today = $state(localIsoDate());

  private bootSynced = false;
  private loadGeneration = 0;
  // The list whose tasks are shown, once one load has ended.
  private shownKey: string | null | undefined = undefined;
  private persistTimer: ReturnType<typeof setTimeout> | null = null;

  readonly triggers: Trigger[];
  readonly routing: boolean;

  constructor(
    readonly env: TaskListEnv,
    readonly config: TaskListConfig,
  ) {
    this.triggers = config.triggers ?? ALL_TRIGGERS;
    this.routing = config.allowAtRouting ?? true;
  }

  // ---- derived state ----

  sortBy = $derived.by(() => this.config.sortBy?.() ?? 'creationOrder');
  hideCompleted = $derived.by(() => this.config.hideCompleted?.() ?? false);
  listKey = $derived.by(() => this.config.listKey?.() ?? null);
  manualSortActive = $derived(this.sortBy === 'manual');
  isReordering = $derived(this.reorderFromKey !== null || this.minting);
  ownContextTag = $derived(this.listKey?.startsWith('context:') ? this.listKey.slice('context:'.length) : null);
  hasInlineAdd = $derived.by(() => this.config.inlineAddTarget !== undefined);

  groups: TaskGroup[] = $derived.by(() =>
    groupTasks(this.tasks, this.sortBy, {
      today: this.today,
      hideCompleted: this.hideCompleted,
      manualOrder: this.listKey ? this.env.orderFor(this.listKey) : [],
      singleActionsPath: this.env.paths().singleActions,
      locale: this.env.locale(),
    }),
  );
  flatTasks = $derived(this.groups.flatMap((g) => g.tasks));
  doneTasks = $derived(this.tasks.filter((t) => t.done));
  openCount = $derived(this.tasks.filter((t) => !t.done).length);
  doneCount = $derived(this.doneTasks.length);
  selectedTasks = $derived.by(() => {
    const keys = new Set(this.selectedKeys);
    const seen = new Set<string>();
    return this.flatTasks.filter((t) => {
      const k = taskKey(t);
      if (!keys.has(k) || seen.has(k)) return false;
      seen.add(k);
      return true;
    });
  });
  bulkContextTargets = $derived.by(() => {
    const own = this.ownContextTag?.toLowerCase();
    return this.uniqueTags().filter((t) => t.toLowerCase() !== own);
  });

  editMention: ActiveTrigger | null = $derived.by(() => {
    if (this.editingKey === null) return null;
    const m = findTrigger(this.editingValue, this.editCursor, this.triggers);
    return m && m.start !== this.editDismissedAt ? m : null;
  });
  inlineAddTokens = $derived.by(() =>
    scanCaptureTokens(this.inlineAddText, new Date(), this.env.locale()).filter((t) => t.kind !== 'project' || this.triggers.includes('@')),
  );
  inlineAddMention: ActiveTrigger | null = $derived.by(() => {
    const m = findTrigger(this.inlineAddText, this.inlineAddCursor, this.triggers);
    return m && m.start !== this.inlineAddDismissedAt ? m : null;
  });

  taskKey = taskKey;

  // Tags for the pickers, each once ignoring case (the first form wins),
  // sorted by their lower-cased names.
  uniqueTags(): string[] {
    const byLower = new Map<string, string>();
    for (const tag of this.env.contextTags()) if (!byLower.has(tag.toLowerCase())) byLower.set(tag.toLowerCase(), tag);
    return [...byLower.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([, t]) => t);
  }

  // ---- loading ----

  async loadTasks(): Promise<void> {
    const generation = ++this.loadGeneration;
    this.loading = true;
    this.loadError = null;
    try {
      // A list that shows none of its tasks yet draws the rows as soon as
      // they come, their pills a reply later; one shown already keeps its
      // rows until both have come, so that no pill goes and comes back.
      const key = this.listKey;
      const firstRows = this.tasks.length === 0 || this.shownKey !== key;
      let early = false;
      const tasks = await this.config.load(
        firstRows
          ? (rows) => {
              if (generation !== this.loadGeneration) return;
              this.show(rows);
              early = true;
            }
          : undefined,
      );
      if (generation !== this.loadGeneration) return;
      // Since the early rows only their tags are new; a row ticked meanwhile stays so.
      this.show(early ? withTagsOf(this.tasks, tasks) : tasks);
      this.shownKey = key;
    } catch (e) {
      if (generation === this.loadGeneration) this.loadError = errorText(e);
    } finally {
      if (generation === this.loadGeneration) this.loading = false;
      if (generation === 1) this.env.listLoaded();
    }
  }

  private show(tasks: PageTask[]) {
    this.selectedKeys = reconcileSelection(this.selectedKeys, this.tasks, tasks);
    if (this.selectionAnchor !== null && !this.selectedKeys.includes(this.selectionAnchor)) this.selectionAnchor = null;
    this.tasks = tasks;
    this.today = localIsoDate();
  }

  // Starts the list's subscriptions; returns what ends them.
  attach(): () => void {
    if (this.config.loadOnMount ?? true) void this.loadTasks();
    const offBatch = this.env.onVaultBatch((changes) => {
      if (changes.length === 0 || this.editingKey !== null || this.isReordering) return;
      if (this.config.watcherShouldReload(changes)) void this.loadTasks();
    });
    // A list shown before the start's rescan has run loads once more after
    // it. One shown later reads the index as it stands already: its first
    // load, begun as it is shown, is not asked again.
    let attaching = true;
    const offReady = this.env.onVaultSynced(() => {
      if (this.bootSynced) return;
      this.bootSynced = true;
      if (!attaching) void this.loadTasks();
      else queueMicrotask(() => this.loadGeneration === 0 && void this.loadTasks());
    });
    attaching = false;
    const offCapture = this.hasInlineAdd ? this.env.onCaptureRequest(() => queueMicrotask(() => this.focusInlineAdd())) : () => {};
    return () => {
      offBatch();
      offReady();
      offCapture();
      this.stopPersistTimer();
    };
  }

  // The line as written now, kept for the next edit of the task: nothing
  // shows it, so the record is changed in place.
  private storeRaw(task: PageTask, raw: string) {
    const current = this.tasks.find((t) => taskKey(t) === taskKey(task));
    if (current) current.raw = raw;
    task.raw = raw;
  }

  // Shows the task of `key` with `done` at once.
  private showDone(key: string, done: boolean) {
    this.tasks = this.tasks.map((t) => (taskKey(t) === key && t.done !== done ? { ...t, done } : t));
  }

  // ---- single-task edits ----

  async toggleDone(task: PageTask): Promise<void> {
    const key = taskKey(task);
    const row = this.tasks.find((t) => taskKey(t) === key) ?? task;
    const before = row.done;
    this.showDone(key, !before);
    try {
      this.storeRaw(row, await toggleDoneLine(this.env.api, row.file, row.line, row.raw, localIsoDate()));
      void this.loadTasks();
    } catch (e) {
      this.showDone(key, before);
      if (!reportStaleLine(this.env, e)) {
        console.error('toggle failed:', e);
        this.env.toasts.push({ kind: 'error', message: this.env.t('toast.taskWriteFailed') });
      }
    }
  }

  async toggleTodayMarker(task: PageTask): Promise<void> {
    try {
      this.storeRaw(task, await toggleTodayMarkerLine(this.env.api, task.file, task.line, task.hasTodayMarker, task.raw));
      void this.loadTasks();
    } catch (e) {
      if (!reportStaleLine(this.env, e)) {
        console.error('toggleTodayMarker failed', e);
        this.env.toasts.push({ kind: 'error', message: errorText(e) });
      }
    }
  }

  private editingTask(): PageTask | null {
    return this.tasks.find((t) => taskKey(t) === this.editingKey) ?? null;
  }

  startEdit(task: PageTask): void {
    const key = taskKey(task);
    if (this.editingKey !== null && this.editingKey !== key) void this.commitEdit();
    this.editingKey = key;
    this.pickerEditKey = null;
    this.dateEditRestore = null;
    this.editDismissedAt = null;
    this.editingValue = taskEditText(task);
    this.editCursor = this.editingValue.length;
    this.focusEditInput(this.editCursor);
  }

  private focusEditInput(cursor: number) {
    queueMicrotask(() => {
      const el = this.editInputEl;
      if (!el) return;
      el.focus();
      el.setSelectionRange(cursor, cursor);
    });
  }

  onEditInput(value: string, cursor: number): void {
    this.editingValue = value;
    this.syncEditCursor(cursor);
    this.restartPersistTimer();
  }

  syncEditCursor(cursor: number): void {
    this.editCursor = cursor;
    if (this.editDismissedAt !== null && !this.triggers.includes(this.editingValue[this.editDismissedAt] as Trigger)) {
      this.editDismissedAt = null;
    }
  }

  private holdsRouting(value: string) {
    return this.routing && value.includes('@');
  }

  private restartPersistTimer() {
    this.stopPersistTimer();
    if (this.holdsRouting(this.editingValue)) return;
    this.persistTimer = setTimeout(() => {
      this.persistTimer = null;
      void this.persistEdit();
    }, PERSIST_DELAY_MS);
  }

  private stopPersistTimer() {
    if (this.persistTimer !== null) clearTimeout(this.persistTimer);
    this.persistTimer = null;
  }

  async persistEdit(): Promise<void> {
    const task = this.editingTask();
    if (task) await this.writeEditText(task, this.editingValue.trim());
  }

  private async writeEditText(task: PageTask, value: string): Promise<void> {
    if (value === '' || value === taskEditText(task)) return;
    try {
      this.storeRaw(task, await editTaskLine(this.env.api, task.file, task.line, task.raw, (l) => rewriteTaskBody(l, value)));
      void this.loadTasks();
    } catch (e) {
      if (!reportStaleLine(this.env, e)) {
        console.error('persist edit failed:', e);
        this.env.toasts.push({ kind: 'error', message: this.env.t('toast.taskWriteFailed') });
      }
    }
  }

  private endEdit() {
    this.editingKey = null;
    this.pickerEditKey = null;
    this.dateEditRestore = null;
    this.editIconAnchorEl = null;
    this.editDismissedAt = null;
  }

  async commitEdit(): Promise<void> {
    this.stopPersistTimer();
    const task = this.editingTask();
    const value = this.editingValue.trim();
    this.endEdit();
    if (!task || value === '') return;
    if (!this.holdsRouting(value)) {
      await this.writeEditText(task, value);
      return;
    }
    const p = this.env.paths();
    const route = routeByMention(value, this.env.activeProjects(), task.file, p.singleActions);
    try {
      let moved = false;
      if (route.kind !== 'default' && route.strippedText !== '') {
        moved = (await moveTaskWithText(this.env.api, task, route.targetPath, route.strippedText)) === 'moved';
        if (moved && route.kind === 'route') {
          this.env.toasts.push({
            kind: 'success',
            message: this.env.t('mention.movedToProject', { project: displayName(route.projectName) }),
          });
        } else if (moved && route.kind === 'fallback') {
          this.env.toasts.push({
            kind: 'info',
            message: this.env.t('mention.fallbackToSingleActions', { name: displayName(route.mentionedName) }),
          });
        }
      }
      if (!moved && route.strippedText !== '' && route.strippedText !== taskEditText(task)) {
        this.storeRaw(task, await editTaskLine(this.env.api, task.file, task.line, task.raw, (l) => rewriteTaskBody(l, route.strippedText)));
      }
    } catch (e) {
      if (!reportStaleLine(this.env, e)) {
        console.error('commitEdit routing failed:', e);
        this.env.toasts.push({ kind: 'error', message: this.env.t('toast.taskWriteFailed') });
      }
    }
    void this.loadTasks();
  }

  cancelEdit(): void {
    this.stopPersistTimer();
    this.endEdit();
  }

  onEditKeydown(e: KeyboardEvent): void {
    if (this.editMention) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      void this.commitEdit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.cancelEdit();
    }
  }

  applyEditMention(value: string): void {
    const m = this.editMention;
    if (!m) return;
    const next = applyMention(this.editingValue, m, value, this.pendingDateKind);
    if (m.trigger === '/') {
      this.warnDeferAfterDue(next.text);
      this.pendingDateKind = 'due';
      this.dateEditRestore = null;
    }
    this.editingValue = next.text;
    this.editDismissedAt = m.start;
    this.editIconAnchorEl = null;
    this.editCursor = next.cursor;
    if (this.pickerEditKey === this.editingKey) {
      void this.commitEdit();
      return;
    }
    this.focusEditInput(next.cursor);
    this.restartPersistTimer();
  }

  closeEditMention(): void {
    const m = this.editMention;
    if (m) this.editDismissedAt = m.start;
    this.editIconAnchorEl = null;
    const restore = this.dateEditRestore;
    if (restore && restore.key === this.editingKey) {
      this.editingValue = restore.value;
      this.editCursor = restore.value.length;
      this.dateEditRestore = null;
      this.stopPersistTimer();
    }
    if (this.pickerEditKey !== null && this.pickerEditKey === this.editingKey) this.cancelEdit();
  }

  onEditIconTrigger(trigger: Trigger, anchor: HTMLElement | null, kind: DateKind = 'due'): void {
    this.pendingDateKind = kind;
    this.editIconAnchorEl = anchor;
    const next = insertTriggerAtEnd(this.editingValue, trigger);
    this.editingValue = next.text;
    this.editDismissedAt = null;
    this.editCursor = next.cursor;
    this.focusEditInput(next.cursor);
  }

  editTaskDate(task: PageTask, kind: DateKind, anchor: HTMLElement | null): void {
    this.startEdit(task);
    this.pickerEditKey = taskKey(task);
    this.dateEditRestore = { key: taskKey(task), value: this.editingValue };
    this.editingValue = removeDateToken(this.editingValue, kind);
    this.onEditIconTrigger('/', anchor, kind);
  }

  warnDeferAfterDue(text: string): void {
    if (isDeferAfterDue(text)) this.env.toasts.push({ kind: 'info', message: this.env.t('toast.deferAfterDue') });
  }

  openInEditor(task: PageTask): void {
    this.env.openEditor(task.file, task.line);
  }

  // ---- sort and filter ----

  pickSort(mode: SortMode): void {
    this.sortOpen = false;
    if (mode === this.sortBy) return;
    this.reorderFromKey = null;
    this.config.persistSort?.(mode)?.catch((e) => console.error('set sort failed:', e));
  }

  toggleHideCompleted(): void {
    this.config.persistHideCompleted?.(!this.hideCompleted)?.catch((e) => console.error('toggle hide-completed failed:', e));
  }

  // ---- menus ----

  onTaskContextMenu(e: MouseEvent, task: PageTask): void {
    e.preventDefault();
    const point = { x: e.clientX, y: e.clientY };
    if (this.selectedKeys.length > 1 && this.selectedKeys.includes(taskKey(task))) {
      this.bulkMenu = point;
      return;
    }
    this.clearSelection();
    this.taskMenu = { ...point, task };
  }

  closeTaskMenu(): void {
    this.taskMenu = null;
  }

  menuSource(task: PageTask) {
    const p = this.env.paths();
    return taskSource(task, p.inbox, p.singleActions, p.somedaySingleActions);
  }

  openProjectPicker(): void {
    const menu = this.taskMenu;
    this.closeTaskMenu();
    if (menu) this.projectPicker = menu;
  }

  closeProjectPicker(): void {
    this.projectPicker = null;
  }

  async onPickProject(project: ProjectEntry): Promise<void> {
    const picker = this.projectPicker;
    this.closeProjectPicker();
    if (picker && (await moveTaskToProject(this.env, picker.task, project))) void this.loadTasks();
  }

  // The menu's task; the menu closes first.
  private takeMenuTask(): PageTask | null {
    const task = this.taskMenu?.task ?? null;
    this.closeTaskMenu();
    return task;
  }

  private async moveFromMenu(move: (task: PageTask) => Promise<boolean>): Promise<void> {
    const task = this.takeMenuTask();
    if (task && (await move(task))) void this.loadTasks();
  }

  onMenuMoveToSingleActions = () => this.moveFromMenu((t) => moveTaskToSingleActions(this.env, t));
  onMenuMoveToInbox = () => this.moveFromMenu((t) => returnTaskToInbox(this.env, t));
  onMenuMoveToSomeday = () =>
    this.moveFromMenu((t) =>
      this.menuSource(t) === 'someday-single-action' ? moveTaskBackFromSomeday(this.env, t) : moveTaskToSomeday(this.env, t),
    );
  onMenuTrash = () => this.moveFromMenu((t) => trashTaskWithUndo(this.env, t));

  onMenuToggleTodayMarker(): void {
    const task = this.takeMenuTask();
    if (task) void this.toggleTodayMarker(task);
  }

  onMenuComplete(): void {
    const task = this.takeMenuTask();
    if (task) void this.toggleDone(task);
  }

  onMenuSetDate(kind: DateKind): void {
    const task = this.takeMenuTask();
    if (task) this.editTaskDate(task, kind, null);
  }

  onMenuAssignContext(): void {
    const task = this.takeMenuTask();
    if (!task) return;
    this.startEdit(task);
    this.pickerEditKey = taskKey(task);
    this.onEditIconTrigger('#', null);
  }

  onMenuOpenEditor(): void {
    const task = this.takeMenuTask();
    if (task) this.openInEditor(task);
  }

  // ---- selection ----

  isSelected(task: PageTask): boolean {
    return this.selectedKeys.includes(taskKey(task));
  }

  clearSelection(): void {
    this.selectedKeys = [];
    this.selectionAnchor = null;
  }

  // Runs before the row's own handlers; returns true when it took the click.
  onRowClickCapture(e: MouseEvent, task: PageTask): boolean {
    const key = taskKey(task);
    if (e.metaKey || e.ctrlKey) {
      this.selectedKeys = toggleSelected(this.selectedKeys, key);
      this.selectionAnchor = key;
      return true;
    }
    if (e.shiftKey && (this.selectionAnchor !== null || this.selectedKeys.length > 0)) {
      this.selectedKeys = rangeSelection(this.flatTasks.map(taskKey), this.selectionAnchor, this.selectedKeys, key);
      return true;
    }
    this.clearSelection();
    return false;
  }

  // Escape anywhere clears the selection unless a menu is open.
  onWindowKeydown(e: KeyboardEvent): void {
    if (e.key === 'Escape' && !this.taskMenu && !this.bulkMenu && !this.bulkContextPicker) this.clearSelection();
  }

  // ---- bulk actions ----

  closeBulkMenu(): void {
    this.bulkMenu = null;
  }

  openBulkContextPicker(): void {
    const at = this.bulkMenu;
    this.closeBulkMenu();
    this.bulkContextPicker = at;
  }

  closeBulkContextPicker(): void {
    this.bulkContextPicker = null;
  }

  private async finishBulk() {
    this.clearSelection();
    await this.loadTasks();
  }

  async bulkMoveToContext(tag: string): Promise<void> {
    this.closeBulkContextPicker();
    const own = this.ownContextTag;
    let changed = 0;
    let failed = 0;
    for (const task of this.selectedTasks) {
      try {
        const line = await editTaskLine(this.env.api, task.file, task.line, task.raw, (l) => retagTaskLine(l, own, tag));
        if (line !== task.raw) changed++;
        this.storeRaw(task, line);
      } catch (e) {
        failed++;
        reportFailure(this.env, e);
      }
    }
    if (changed > 0 && failed === 0) {
      this.env.toasts.push({ kind: 'success', message: this.env.t('bulk.toast.movedToContext', { count: changed, target: tag }) });
    }
    await this.finishBulk();
  }

  async bulkComplete(): Promise<void> {
    this.closeBulkMenu();
    let done = 0;
    for (const task of this.selectedTasks.filter((t) => !t.done)) {
      try {
        this.storeRaw(task, await toggleDoneLine(this.env.api, task.file, task.line, task.raw, localIsoDate()));
        done++;
      } catch (e) {
        reportFailure(this.env, e);
      }
    }
    if (done > 0) this.env.toasts.push({ kind: 'success', message: this.env.t('bulk.toast.completed', { count: done }) });
    await this.finishBulk();
  }

  // Trashes the selection bottom-up per note; the toast's Undo restores the batch.
  async bulkTrash(): Promise<void> {
    this.closeBulkMenu();
    const ids: string[] = [];
    for (const task of trashOrder(this.selectedTasks)) {
      try {
        ids.push((await trashTask(this.env.api, task)).id);
      } catch (e) {
        reportFailure(this.env, e);
      }
    }
    if (ids.length > 0) {
      this.env.toasts.push({
        kind: 'info',
        message: this.env.t('bulk.toast.trashed', { count: ids.length }),
        durationMs: 8000,
        action: { label: this.env.t('taskMenu.toast.undo'), run: () => void restoreEntries(this.env, ids) },
      });
    }
    await this.finishBulk();
  }

  // ---- manual order ----

  beginReorder(task: PageTask): void {
    if (this.manualSortActive) this.reorderFromKey = taskKey(task);
  }

  // A drag that ended without a drop.
  endReorder(): void {
    this.reorderFromKey = null;
  }

  async reorderManual(from: number, to: number): Promise<void> {
    const key = this.listKey;
    const fromKey = this.reorderFromKey;
    const list = this.groups[0]?.tasks ?? [];
    const index = fromKey !== null ? list.findIndex((t) => taskKey(t) === fromKey) : from;
    const order = key ? moveToDropPosition(list, index, to) : null;
    if (!key || !order) {
      this.reorderFromKey = null;
      return;
    }
    this.minting = true;
    this.reorderFromKey = null;
    try {
      const ids: string[] = [];
      for (const task of order) {
        if (task.blockId !== null) {
          ids.push(task.blockId);
          continue;
        }
        const id = mintBlockId();
        try {
          this.storeRaw(task, await editTaskLine(this.env.api, task.file, task.line, task.raw, (l) => appendBlockId(l, id)));
          task.blockId = id;
          ids.push(id);
        } catch (e) {
          reportFailure(this.env, e);
        }
      }
      if (!sameIds(ids, this.env.orderFor(key))) this.env.setOrder(key, ids);
    } finally {
      this.minting = false;
    }
    // Watcher batches were held back while ids were written; one reload now
    // reads the lines as they stand.
    await this.loadTasks();
  }

  // ---- inline add ----

  focusInlineAdd(): void {
    const el = this.inlineAddInputEl;
    if (!el) return;
    el.focus();
    const end = this.inlineAddText.length;
    el.setSelectionRange(end, end);
    this.inlineAddCursor = end;
  }

  async commitInlineAdd(): Promise<void> {
    const target = this.config.inlineAddTarget?.();
    if (!target) return;
    const typed = this.inlineAddText;
    const text = convertDateTokens(typed, new Date(), this.env.locale()).trim();
    if (text === '') return;
    const tags = missingTags(text, this.config.inlineAddTags?.() ?? []);
    let note = target;
    let body = text;
    let feedback: (() => void) | null = null;
    if (this.routing) {
      const p = this.env.paths();
      const route = routeByMention(text, this.env.activeProjects(), target, p.singleActions);
      if (route.strippedText === '') return;
      note = route.targetPath;
      body = route.strippedText;
      if (route.kind === 'route') {
        const project = displayName(route.projectName);
        feedback = () => this.env.toasts.push({ kind: 'success', message: this.env.t('mention.routedToProject', { project }) });
      } else if (route.kind === 'fallback') {
        const name = displayName(route.mentionedName);
        feedback = () => this.env.toasts.push({ kind: 'info', message: this.env.t('mention.fallbackToSingleActions', { name }) });
      }
    }
    this.inlineAddText = '';
    this.inlineAddCursor = 0;
    this.inlineAddDismissedAt = null;
    try {
      await appendTaskLine(this.env.api, note, body, tags);
      feedback?.();
    } catch (e) {
      this.inlineAddText = typed;
      this.inlineAddCursor = typed.length;
      console.error('inline-add failed:', e);
      this.env.toasts.push({ kind: 'error', message: this.env.t('toast.taskWriteFailed') });
    }
    void this.loadTasks();
  }

  onInlineAddKeydown(e: KeyboardEvent): void {
    if (this.inlineAddMention && ['Enter', 'Tab', 'ArrowUp', 'ArrowDown', 'Escape'].includes(e.key)) return;
    const el = e.currentTarget as HTMLInputElement | null;
    if (e.key === 'Enter') {
      e.preventDefault();
      void this.commitInlineAdd();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.inlineAddText = '';
      this.inlineAddDismissedAt = null;
      el?.blur();
    } else if (e.key === 'Backspace' && el && el.selectionStart === el.selectionEnd) {
      const token = tokenEndingAt(this.inlineAddTokens, el.selectionStart ?? -1);
      if (!token) return;
      e.preventDefault();
      this.inlineAddText = this.inlineAddText.slice(0, token.from) + this.inlineAddText.slice(token.to);
      this.syncInlineAddCursor(token.from);
      queueMicrotask(() => el.setSelectionRange(token.from, token.from));
    }
  }

  onInlineAddInput(value: string, cursor: number): void {
    this.inlineAddText = value;
    this.syncInlineAddCursor(cursor);
  }

  syncInlineAddCursor(cursor: number): void {
    this.inlineAddCursor = cursor;
    const at = this.inlineAddDismissedAt;
    if (at !== null && !this.triggers.includes(this.inlineAddText[at] as Trigger)) this.inlineAddDismissedAt = null;
  }

  syncInlineAddScroll(scrollLeft: number): void {
    this.inlineAddScrollLeft = scrollLeft;
  }

  onInlineAddIconTrigger(trigger: Trigger, anchor: HTMLElement | null, kind: DateKind = 'due'): void {
    this.pendingDateKind = kind;
    this.iconAnchorEl = anchor;
    const next = insertTriggerAtEnd(this.inlineAddText, trigger);
    this.inlineAddText = next.text;
    this.inlineAddDismissedAt = null;
    queueMicrotask(() => {
      this.inlineAddInputEl?.focus();
      this.inlineAddInputEl?.setSelectionRange(next.cursor, next.cursor);
    });
    this.inlineAddCursor = next.cursor;
  }

  applyInlineAddMention(value: string): void {
    const m = this.inlineAddMention;
    if (!m) return;
    const next = applyMention(this.inlineAddText, m, value, this.pendingDateKind);
    if (m.trigger === '/') {
      this.warnDeferAfterDue(next.text);
      this.pendingDateKind = 'due';
    }
    this.inlineAddText = next.text;
    this.inlineAddDismissedAt = m.start;
    this.iconAnchorEl = null;
    this.inlineAddCursor = next.cursor;
    queueMicrotask(() => {
      this.inlineAddInputEl?.focus();
      this.inlineAddInputEl?.setSelectionRange(next.cursor, next.cursor);
    });
  }

  closeInlineAddMention(): void {
    const m = this.inlineAddMention;
    if (m) this.inlineAddDismissedAt = m.start;
    this.iconAnchorEl = null;
  }
}
