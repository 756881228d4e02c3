// The entries of the buffer journal offered after a start: restore each to a
// copy beside its note, or discard it.

import { writable, type Readable } from 'svelte/store';
import { errorText } from '../errorText';

export interface PendingEntry {
  relPath: string;
  updatedAtMs: number;
  diskExists: boolean;
  chars: number;
}

export interface RecoveryDeps {
  api: {
    journalRecover(relPath: string, label: string | null): Promise<string>;
    journalClear(relPath: string, discard: boolean): Promise<unknown>;
  };
  success: (key: string, params: Record<string, string>) => void;
  failure: (text: string) => void;
  refreshTree: () => unknown;
  // The word naming the restored copy, in the page's language.
  copyLabel: () => string;
}

export const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export type Recovery = ReturnType<typeof createRecovery>;

export function createRecovery(deps: RecoveryDeps) {
  const entries = writable<PendingEntry[]>([]);
  const drop = (relPath: string) => entries.update((list) => list.filter((e) => e.relPath !== relPath));

  return {
    subscribe: entries.subscribe as Readable<PendingEntry[]>['subscribe'],
    offer(list: PendingEntry[]) {
      entries.set([...list]);
    },
    async onRecover(relPath: string) {
      try {
        const copy = await deps.api.journalRecover(relPath, deps.copyLabel());
        deps.success('recovery.restored', { file: fileName(copy) });
        void deps.refreshTree();
      } catch (e) {
        deps.failure(errorText(e));
      }
      drop(relPath);
    },
    async onDiscard(relPath: string) {
      try {
        await deps.api.journalClear(relPath, true);
      } catch {
        // The entry is offered again at the next start; nothing else depends on it.
      }
      drop(relPath);
    },
    // "Decide later": the entries stay in the journal.
    onClose() {
      entries.set([]);
    },
  };
}
