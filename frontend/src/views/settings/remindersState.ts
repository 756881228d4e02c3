// The Reminders section's state while the settings dialog is open: the access
// status, the runs started here and their last results. Each opening of the
// dialog begins afresh and asks for the status again; a reply that arrives for
// an earlier opening is dropped.

import { derived, get, writable } from 'svelte/store';
import { api, type BlockIdAssignment, type MirrorSummary, type TwoWaySummary } from '../../lib/api';
import { errorText } from '../../lib/errorText';
import { remindersSync } from '../../lib/stores/remindersSync';
import { authFailure, authStatusOf, runsBlocked, type AuthStatus } from './remindersText';

// Which result an assignment of block ids was started under; its line shows there.
export type ResultPlace = 'twoWay' | 'mirror';

export interface RemindersState {
  status: AuthStatus;
  // Listed in the dialog once the status load answered with a known status.
  listed: boolean;
  // Sync and mirror share one run: never both at once from here.
  running: 'sync' | 'mirror' | null;
  requesting: boolean;
  assigning: boolean;
  twoWay: TwoWaySummary | null;
  mirror: MirrorSummary | null;
  blockIds: { result: BlockIdAssignment; under: ResultPlace } | null;
  error: string | null;
}

const initial = (): RemindersState => ({
  status: 'unknown',
  listed: false,
  running: null,
  requesting: false,
  assigning: false,
  twoWay: null,
  mirror: null,
  blockIds: null,
  error: null,
});

function createRemindersState() {
  const state = writable<RemindersState>(initial());
  let opening = 0;

  // Applies `change` unless the dialog was opened anew since `at`.
  const change = (at: number, next: Partial<RemindersState>) => {
    if (at === opening) state.update((s) => ({ ...s, ...next }));
  };

  async function reloadStatus(at: number) {
    try {
      change(at, { status: authStatusOf(await api.remindersAuthStatus()) });
    } catch (e) {
      console.warn('SettingsDialog: reminders status load failed', e);
    }
  }

  // A refused run names the access status; anything else is the error line,
  // for a two-way run the last run's.
  function failed(at: number, kind: 'sync' | 'mirror', e: unknown) {
    const text = errorText(e);
    const status = authFailure(text);
    if (kind === 'sync') remindersSync.record({ error: text });
    if (status !== null) change(at, { status });
    else if (kind !== 'sync') change(at, { error: text });
  }

  async function run<R>(kind: 'sync' | 'mirror', call: () => Promise<R>, clear: Partial<RemindersState>, keep: (r: R) => Partial<RemindersState>) {
    const s = get(state);
    if (s.running !== null || runsBlocked(s.status)) return;
    const at = opening;
    change(at, { ...clear, running: kind, error: null });
    try {
      const result = await call();
      change(at, keep(result));
      await reloadStatus(at);
    } catch (e) {
      failed(at, kind, e);
    } finally {
      change(at, { running: null });
    }
  }

  return {
    subscribe: state.subscribe,
    listed: derived(state, (s) => s.listed),

    // The dialog opened: forget the last opening and ask for the status.
    async open() {
      const at = ++opening;
      state.set(initial());
      try {
        const status = authStatusOf(await api.remindersAuthStatus());
        change(at, { status, listed: status !== 'unknown' });
      } catch (e) {
        console.warn('SettingsDialog: reminders status load failed', e);
      }
    },

    async requestAccess() {
      if (get(state).requesting) return;
      const at = opening;
      change(at, { requesting: true });
      try {
        change(at, { status: authStatusOf(await api.remindersRequestAccess()) });
      } catch (e) {
        change(at, { error: errorText(e) });
      } finally {
        change(at, { requesting: false });
      }
    },

    syncNow: () =>
      run('sync', api.remindersSyncNow, { twoWay: null, mirror: null, blockIds: null }, (twoWay) => {
        remindersSync.record({ result: twoWay });
        return { twoWay };
      }),

    // Leaves the last two-way result standing.
    mirrorNow: () => run('mirror', api.remindersMirrorNow, { mirror: null, blockIds: null }, (mirror) => ({ mirror })),

    async assignBlockIds(under: ResultPlace) {
      if (get(state).assigning) return;
      const at = opening;
      change(at, { assigning: true, error: null });
      try {
        change(at, { blockIds: { result: await api.remindersAssignBlockIds(), under } });
      } catch (e) {
        change(at, { error: errorText(e) });
      } finally {
        change(at, { assigning: false });
      }
    },
  };
}

export const remindersState = createRemindersState();
