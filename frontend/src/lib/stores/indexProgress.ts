// How far the back end's indexing has come; the loading screen names the file.

import { writable } from 'svelte/store';
import { onIndexProgress, Subscriptions } from '../api';

function createIndexProgressStore() {
  const state = writable<{ processed: number; currentPath: string | null }>({ processed: 0, currentPath: null });
  const subs = new Subscriptions();
  return {
    subscribe: state.subscribe,
    start() {
      subs.start(() => [onIndexProgress(({ payload }) => state.set({ processed: payload.processed, currentPath: payload.currentPath ?? null }))]);
    },
    stop: () => subs.stop(),
    reset: () => state.set({ processed: 0, currentPath: null }),
  };
}

export const indexProgressStore = createIndexProgressStore();
