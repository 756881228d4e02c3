// What the assistant is doing now, for the status bar, and the history of its
// finished actions (kept for the page's lifetime, newest first). The activity
// that began last owns the status: a step of an older one, named by its token,
// changes nothing.

import { writable, type Readable } from 'svelte/store';

export type Activity = 'idle' | 'thinking' | 'working' | 'error';

export interface HistoryEntry {
  id: number;
  at: number;
  kind: 'chat' | 'error' | 'spell';
  ok: boolean;
  summary: string;
  detail?: string;
  note?: string;
  durationMs?: number;
}

export interface ActivityState {
  activity: Activity;
  detail: string;
  model: string;
  history: HistoryEntry[];
}

export const HISTORY_LIMIT = 1000;

export function createActivityStore() {
  const state = writable<ActivityState>({ activity: 'idle', detail: '', model: '', history: [] });
  let current: number | null = null;
  let lastToken = 0;
  let lastId = 0;
  const owns = (token?: number) => token === undefined || token === current;

  return {
    subscribe: state.subscribe as Readable<ActivityState>['subscribe'],
    begin(activity: Activity, detail: string, token?: number): number {
      current = token ?? ++lastToken;
      state.update((s) => ({ ...s, activity, detail }));
      return current;
    },
    setDetail(detail: string, token?: number): void {
      if (owns(token)) state.update((s) => ({ ...s, detail }));
    },
    idle(token?: number): void {
      if (!owns(token)) return;
      current = null;
      state.update((s) => ({ ...s, activity: 'idle', detail: '' }));
    },
    error(text: string, token?: number): void {
      if (!owns(token)) return;
      current = null;
      state.update((s) => ({ ...s, activity: 'error', detail: text }));
    },
    setModel(model: string): void {
      state.update((s) => ({ ...s, model }));
    },
    push(entry: Omit<HistoryEntry, 'id'>): void {
      const next = { ...entry, id: ++lastId };
      state.update((s) => ({ ...s, history: [next, ...s.history].slice(0, HISTORY_LIMIT) }));
    },
    clear(): void {
      state.update((s) => ({ ...s, history: [] }));
    },
  };
}

export type ActivityStore = ReturnType<typeof createActivityStore>;

export const kiActivity = createActivityStore();

// Whether the history dialog is open (the status bar and the project view's
// chat panel open it).
export const kiHistoryOpen = writable(false);
