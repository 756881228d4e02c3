// The page around the task views: the facade, the stores and the navigation
// callbacks of the view, gathered into the environment a controller works in.
// Readers are reactive, so lists regroup when the settings or the manual
// order change.

import { fromStore } from 'svelte/store';
import { api, type Int64, type VaultChange } from '../api';
import { listProjects, type ProjectEntry } from '../projects';
import { localeStore, translate } from '../i18n';
import { contextMetadataStore, contextsStore, listLoaded, settingsStore, taskOrderStore, treeStore, vaultSynced, watcherStore } from '../stores';
import { DEFAULT_PATHS, type TaskApi, type TaskPaths, type Toaster } from './taskActions';
import type { TaskListEnv } from './taskListController.svelte';
import { onCaptureRequest } from './captureRequest';

export interface TaskNavigation {
  onOpenEditor?: (file: string, line: number | null) => void;
  onOpenContext?: (tag: string) => void;
  onOpenProject?: (folder: string) => void;
}

const settings = fromStore(settingsStore.values);
const order = fromStore(taskOrderStore);
const locale = fromStore(localeStore);
const tree = fromStore(treeStore);
const contexts = fromStore(contextsStore);
const metadata = fromStore(contextMetadataStore);

export function taskPaths(): TaskPaths {
  const s = settings.current;
  return {
    inbox: s.inboxPath ?? DEFAULT_PATHS.inbox,
    singleActions: s.singleActionsPath ?? DEFAULT_PATHS.singleActions,
    somedaySingleActions: s.somedayFilePath ?? DEFAULT_PATHS.somedaySingleActions,
    archive: s.archivePath ?? DEFAULT_PATHS.archive,
    projects: s.projectsPath ?? DEFAULT_PATHS.projects,
  };
}

export const currentSettings = () => settings.current;

export function activeProjects(): ProjectEntry[] {
  const t = tree.current;
  return t.status === 'ready' ? listProjects(t.root, taskPaths().projects) : [];
}

// The counted tags, then the tags known only to the metadata.
export function contextTags(): string[] {
  const c = contexts.current;
  const counted = c.status === 'ready' ? c.perTag.map((p) => p.tag) : [];
  return [...counted, ...Object.keys(metadata.current.tags)];
}

export function openCountOf(tag: string): number {
  const c = contexts.current;
  if (c.status !== 'ready') return 0;
  return c.perTag.find((p) => p.tag.toLowerCase() === tag.toLowerCase())?.open ?? 0;
}

export function createTaskListEnv(toasts: Toaster, nav: TaskNavigation): TaskListEnv {
  return {
    api: api satisfies TaskApi,
    toasts,
    t: translate,
    paths: taskPaths,
    locale: () => locale.current,
    activeProjects,
    contextTags,
    orderFor: (key) => (order.current.lists[key] ?? []).map(String),
    // The order file holds block ids, which are texts.
    setOrder: (key, ids) => void taskOrderStore.setOrder(key, ids as unknown as Int64[]),
    openEditor: (file, line) => nav.onOpenEditor?.(file, line),
    onVaultBatch(handler) {
      let first = true;
      return watcherStore.lastBatch.subscribe((batch: VaultChange[]) => {
        if (first) {
          first = false;
          return;
        }
        handler(batch);
      });
    },
    onVaultSynced(handler) {
      return vaultSynced.subscribe((synced) => {
        if (synced) handler();
      });
    },
    listLoaded,
    onCaptureRequest,
  };
}

// The window-wide "n" key: focus the capture of the visible list unless the
// user is typing somewhere.
export function isQuickAddKey(e: KeyboardEvent): boolean {
  if (e.key !== 'n' && e.key !== 'N') return false;
  if (e.metaKey || e.ctrlKey || e.altKey || e.shiftKey) return false;
  const el = e.target as HTMLElement | null;
  return !(el && el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') !== null);
}
