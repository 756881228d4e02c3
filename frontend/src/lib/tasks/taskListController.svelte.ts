// The controller behind every task list: loading and reloading, grouping by
// the sort mode and the one-task writes. Its parts hold the rest: the edit in
// place, the inline add, the selection with its bulk actions, the task menu
// and the manual order. The view renders their state and hands them what the
// user did as plain values; no part holds an element of the page.

import { ALL_TRIGGERS, type Trigger } from './capture';
import type { VaultChange } from '../api/types';
import type { ProjectEntry } from '../projects';
import { BulkActions } from './bulkActions.svelte';
import { localIsoDate } from './dates';
import { groupTasks, type SortMode, type TaskGroup } from './grouping';
import { InlineAdd } from './inlineAdd.svelte';
import { ManualOrder } from './manualOrder.svelte';
import { taskKey, type PageTask, type RowsFirst } from './pageTask';
import { reportStaleLine, type TaskEnv } from './taskActions';
import { TaskEdit } from './taskEdit.svelte';
import { toggleDoneLine, toggleTodayMarkerLine } from './taskLines';
import { TaskMenus } from './taskMenus.svelte';
import { TaskSelection } from './taskSelection.svelte';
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

// What the parts of a list share of it.
export interface ListCore {
  readonly env: TaskListEnv;
  readonly triggers: Trigger[];
  readonly routing: boolean;
  readonly tasks: PageTask[];
  readonly groups: TaskGroup[];
  readonly listKey: string | null;
  readonly ownContextTag: string | null;
  uniqueTags(): string[];
  storeRaw(task: PageTask, raw: string): void;
  loadTasks(): Promise<void>;
  toggleDone(task: PageTask): Promise<void>;
  toggleTodayMarker(task: PageTask): Promise<void>;
  openInEditor(task: PageTask): void;
}

// `shown` with the tags that `loaded`, the same rows, gives them.
function withTagsOf(shown: PageTask[], loaded: PageTask[]): PageTask[] {
  const tags = new Map(loaded.map((t) => [taskKey(t), t.tags]));
  return shown.map((t) => {
    const own = tags.get(taskKey(t));
    return own && own.length > 0 ? { ...t, tags: own } : t;
  });
}

export class TaskListController implements ListCore {
  // The loaded tasks as plain records: a long list is read whole by the
  // grouping, which must not make every field of every task reactive. A
  // task that changes is replaced in the list.
  tasks = $state.raw<PageTask[]>([]);
  loading = $state(true);
  loadError = $state<string | null>(null);
  sortOpen = $state(false);
  // The local date the list was last grouped for.
  today = $state(localIsoDate());

  readonly triggers: Trigger[];
  readonly routing: boolean;
  readonly edit: TaskEdit;
  // Null for a list without an inline add.
  readonly inlineAdd: InlineAdd | null;
  readonly selection: TaskSelection;
  readonly bulk: BulkActions;
  readonly menus: TaskMenus;
  readonly order: ManualOrder;

  private bootSynced = false;
  private loadGeneration = 0;
  // The list whose tasks are shown, once one load has ended.
  private shownKey: string | null | undefined = undefined;

  constructor(
    readonly env: TaskListEnv,
    readonly config: TaskListConfig,
  ) {
    this.triggers = config.triggers ?? ALL_TRIGGERS;
    this.routing = config.allowAtRouting ?? true;
    this.edit = new TaskEdit(this);
    const target = config.inlineAddTarget;
    this.inlineAdd = target ? new InlineAdd(this, target, () => config.inlineAddTags?.() ?? []) : null;
    this.selection = new TaskSelection(() => this.flatTasks);
    this.bulk = new BulkActions(this, this.selection);
    this.menus = new TaskMenus(this, this.edit, this.selection, this.bulk);
    this.order = new ManualOrder(this, () => this.manualSortActive);
  }

  // ---- derived state ----

  sortBy = $derived.by(() => this.config.sortBy?.() ?? 'creationOrder');
  hideCompleted = $derived.by(() => this.config.hideCompleted?.() ?? false);
  listKey = $derived.by(() => this.config.listKey?.() ?? null);
  manualSortActive = $derived(this.sortBy === 'manual');
  ownContextTag = $derived(this.listKey?.startsWith('context:') ? this.listKey.slice('context:'.length) : null);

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
    this.selection.reconcile(this.tasks, tasks);
    this.tasks = tasks;
    this.today = localIsoDate();
  }

  // Starts the list's subscriptions; returns what ends them.
  attach(): () => void {
    if (this.config.loadOnMount ?? true) void this.loadTasks();
    const offBatch = this.env.onVaultBatch((changes) => {
      if (changes.length === 0 || this.edit.key !== null || this.order.busy) return;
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
    const add = this.inlineAdd;
    const offCapture = add ? this.env.onCaptureRequest(() => queueMicrotask(() => add.focus())) : () => {};
    return () => {
      offBatch();
      offReady();
      offCapture();
      this.edit.stopPersistTimer();
    };
  }

  // The line as written now, kept for the next edit of the task: nothing
  // shows it, so the record is changed in place.
  storeRaw(task: PageTask, raw: string): void {
    const current = this.tasks.find((t) => taskKey(t) === taskKey(task));
    if (current) current.raw = raw;
    task.raw = raw;
  }

  // Shows the task of `key` with `done` at once.
  private showDone(key: string, done: boolean) {
    this.tasks = this.tasks.map((t) => (taskKey(t) === key && t.done !== done ? { ...t, done } : t));
  }

  // ---- one-task writes ----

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

  openInEditor(task: PageTask): void {
    this.env.openEditor(task.file, task.line);
  }

  // ---- sort, filter and the keys of the window ----

  pickSort(mode: SortMode): void {
    this.sortOpen = false;
    if (mode === this.sortBy) return;
    this.order.end();
    this.config.persistSort?.(mode)?.catch((e) => console.error('set sort failed:', e));
  }

  toggleHideCompleted(): void {
    this.config.persistHideCompleted?.(!this.hideCompleted)?.catch((e) => console.error('toggle hide-completed failed:', e));
  }

  // Escape anywhere ends the selection unless a menu is open.
  escape(): void {
    if (!this.menus.taskMenu && !this.bulk.open) this.selection.clear();
  }
}
