// Vault-wide operations the program did not finish (it ended in the middle of
// a rename, a tag change or a migration step): offered once at the vault's
// start, to be finished or undone from their backup.

import { writable, get } from 'svelte/store';
import type { IncompleteOperation, OperationResolved } from '../api/types';
import { errorText } from '../errorText';

export interface OpRecoveryDeps {
  list(): Promise<IncompleteOperation[]>;
  resolve(id: string, action: 'finish' | 'restore'): Promise<OperationResolved>;
  success(key: string, params: Record<string, string | number>): void;
  failure(text: string): void;
  refreshTree(): Promise<unknown>;
}

export function createOpRecovery(deps: OpRecoveryDeps) {
  const pending = writable<IncompleteOperation[]>([]);
  const busy = writable(false);

  async function resolve(id: string, action: 'finish' | 'restore') {
    if (get(busy)) return;
    busy.set(true);
    try {
      const done = await deps.resolve(id, action);
      pending.update((list) => list.filter((op) => op.id !== id));
      deps.success(action === 'finish' ? 'opRecovery.finished' : 'opRecovery.restored', {
        n: action === 'finish' ? done.rewritten : done.restored,
        left: done.leftAsIs.length,
      });
      await deps.refreshTree().catch(() => {});
    } catch (e) {
      deps.failure(errorText(e));
    } finally {
      busy.set(false);
    }
  }

  return {
    subscribe: pending.subscribe,
    busy: { subscribe: busy.subscribe },
    // Asks the back end once; a failure leaves nothing to offer.
    async check() {
      try {
        pending.set(await deps.list());
      } catch {
        pending.set([]);
      }
    },
    resolve,
    later() {
      pending.set([]);
    },
  };
}

export type OpRecovery = ReturnType<typeof createOpRecovery>;
