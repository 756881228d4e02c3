// The counters of the sidebar: open tasks, the inbox, Today and every tag.

import { get, writable } from 'svelte/store';
import { api, type ContextCount } from '../api';
import { localIsoDate } from '../tasks/dates';
import { settingsStore } from './settings';
import { errorText } from '../errorText';

export type ContextsState =
  | { status: 'idle' }
  | { status: 'loading' }
  | {
      status: 'ready';
      openTotal: number;
      inboxOpenCount: number;
      perTag: ContextCount[];
      todayCount: number;
      revalidating: boolean;
    }
  | { status: 'error'; message: string };

function createContextsStore() {
  const state = writable<ContextsState>({ status: 'idle' });
  return {
    subscribe: state.subscribe,
    async refresh() {
      state.update((s) => (s.status === 'ready' ? { ...s, revalidating: true } : { status: 'loading' }));
      const inbox = settingsStore.current().inboxPath ?? '00_Inbox.md';
      const today = localIsoDate();
      try {
        const [openTotal, perTag, inboxRows, todayCount] = await Promise.all([
          api.countOpenTasks(),
          api.contextCounts([inbox], today),
          api.tasksForFile(inbox),
          api.countTasksForToday(today, settingsStore.archiveExcludePrefix()),
        ]);
        state.set({
          status: 'ready',
          openTotal: Number(openTotal),
          inboxOpenCount: inboxRows.filter((r) => !r.done).length,
          perTag,
          todayCount: Number(todayCount),
          revalidating: false,
        });
      } catch (e) {
        const s = get(state);
        if (s.status === 'ready') {
          console.warn('[contextsStore] revalidation failed, keeping prior counts', e);
          state.set({ ...s, revalidating: false });
        } else {
          state.set({ status: 'error', message: errorText(e) });
        }
      }
    },
    reset() {
      state.set({ status: 'idle' });
    },
  };
}

export const contextsStore = createContextsStore();
