// The program's name, version and data folder, loaded once.

import { derived, writable } from 'svelte/store';
import { api, type AppInfo } from '../api';

export type AppInfoState = { status: 'idle' } | { status: 'ready'; info: AppInfo } | { status: 'error' };

function createAppInfoStore() {
  const state = writable<AppInfoState>({ status: 'idle' });
  let loading: Promise<void> | null = null;
  const ready = (s: AppInfoState) => (s.status === 'ready' ? s.info : null);
  return {
    subscribe: state.subscribe,
    name: derived(state, (s) => ready(s)?.name ?? 'Nimbra'),
    version: derived(state, (s) => ready(s)?.version ?? ''),
    dataDir: derived(state, (s) => ready(s)?.data_dir ?? ''),
    load(): Promise<void> {
      loading ??= api.appInfo().then(
        (info) => state.set({ status: 'ready', info }),
        () => state.set({ status: 'error' }),
      );
      return loading;
    },
  };
}

export const appInfoStore = createAppInfoStore();
