// Collects the back end's file-change events into batches, so that a burst of
// changes reloads the views once: a batch is handed on 350 ms after its last
// event, and at the latest 2500 ms after its first.

import { writable } from 'svelte/store';
import { onFileConflict, onFilesChanged, onUiEvent, Subscriptions, type FileConflict, type VaultChange } from '../api';
import { contextsStore } from './contexts';
import { treeStore } from './tree';
import { isMarkdownName } from '../vaultPath';

export const BATCH_QUIET_MS = 350;
export const BATCH_MAX_MS = 2500;

// What other parts of the page plug in: the note buffers' anti-revert check
// and the conflict queue of the save protocol.
export interface WatcherHooks {
  reassertPath: (path: string) => void;
  queueConflict: (conflict: FileConflict) => void;
}

const noHooks: WatcherHooks = {
  reassertPath: () => {},
  queueConflict: () => {},
};

function createWatcherStore() {
  const lastBatch = writable<VaultChange[]>([]);
  const lastAt = writable(0);
  const subs = new Subscriptions();
  let hooks = noHooks;
  let pending: VaultChange[] = [];
  let batchStart: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function clearTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function flush() {
    clearTimer();
    batchStart = null;
    if (pending.length === 0) return;
    const batch = pending;
    pending = [];
    lastBatch.set(batch);
    lastAt.set(Date.now());

    if (batch.some((c) => isMarkdownName(c.path))) void contextsStore.refresh();
    const upserted = new Set(batch.filter((c) => c.kind === 'upsert').map((c) => c.path));
    for (const path of upserted) if (isMarkdownName(path)) hooks.reassertPath(path);
    void treeStore.refreshIfStructural(batch);
  }

  function receive(changes: VaultChange[]) {
    pending.push(...changes);
    const now = Date.now();
    batchStart ??= now;
    clearTimer();
    if (now - batchStart >= BATCH_MAX_MS) flush();
    else timer = setTimeout(flush, BATCH_QUIET_MS);
  }

  return {
    lastBatch: { subscribe: lastBatch.subscribe },
    lastAt: { subscribe: lastAt.subscribe },
    setHooks(next: Partial<WatcherHooks>) {
      hooks = { ...hooks, ...next };
    },
    start() {
      subs.start(() => [
        onFilesChanged(({ payload }) => receive(payload)),
        onFileConflict(({ payload }) => hooks.queueConflict(payload)),
        onUiEvent('nb:stale-save-conflict', (detail) => hooks.queueConflict(detail)),
      ]);
    },
    stop() {
      clearTimer();
      batchStart = null;
      pending = [];
      subs.stop();
    },
  };
}

export const watcherStore = createWatcherStore();
