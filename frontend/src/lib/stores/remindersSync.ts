// Two-way Reminders synchronisation in the background while the vault asks
// for it: a run 1500 ms after the last vault change, and whenever the
// Reminders side reports a newer change token (checked every 20 s, when the
// window regains the focus and when the page becomes visible). Never two runs
// at once: a change during a run asks for one more run afterwards.

import { writable } from 'svelte/store';
import { api, onFilesChanged, type Int64, type TwoWaySummary, type Unlisten } from '../api';
import { errorText } from '../errorText';
import { notifyKey } from '../shell/notify';
import { runErrorText } from './remindersMessages';

export const SYNC_DEBOUNCE_MS = 1500;
export const TOKEN_POLL_MS = 20_000;

const asBig = (v: Int64) => BigInt(v);

function createRemindersSync() {
  const lastResult = writable<TwoWaySummary | null>(null);
  const lastError = writable<string | null>(null);
  const syncing = writable(false);
  // When the last run ended (ms since 1970), whatever its outcome.
  const lastAt = writable<number | null>(null);
  let running = false;
  // The error of an automatic run last shown as a toast: the same error
  // again shows nothing, until a run goes through.
  let toasted: string | null = null;
  let inFlight = false;
  let rerun = false;
  let lastToken: bigint = 0n;
  let debounce: ReturnType<typeof setTimeout> | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  let listeners: Unlisten[] = [];

  function schedule() {
    if (!running) return;
    if (debounce !== null) clearTimeout(debounce);
    debounce = setTimeout(() => {
      debounce = null;
      void run(true);
    }, SYNC_DEBOUNCE_MS);
  }

  async function run(automatic: boolean) {
    if (inFlight) {
      rerun = true;
      return;
    }
    inFlight = true;
    syncing.set(true);
    try {
      lastResult.set(await api.remindersSyncNow());
      lastError.set(null);
      toasted = null;
    } catch (e) {
      const text = errorText(e);
      lastError.set(text);
      console.warn('remindersSync: run failed', e);
      if (automatic && text !== toasted) {
        toasted = text;
        notifyKey('error', 'settings.reminders.autoSyncFailed', { error: runErrorText(text) });
      }
    } finally {
      inFlight = false;
      syncing.set(false);
      lastAt.set(Date.now());
    }
    if (rerun && running) {
      rerun = false;
      schedule();
    }
  }

  async function checkToken() {
    if (!running) return;
    try {
      const token = asBig(await api.remindersChangeToken());
      if (token > lastToken) {
        lastToken = token;
        schedule();
      }
    } catch (e) {
      console.warn('remindersSync: token check failed', e);
    }
  }

  const whenVisible = () => {
    if (document.visibilityState === 'visible') void checkToken();
  };

  return {
    lastResult: { subscribe: lastResult.subscribe },
    lastError: { subscribe: lastError.subscribe },
    syncing: { subscribe: syncing.subscribe },
    lastAt: { subscribe: lastAt.subscribe },
    async start() {
      if (running) return;
      running = true;
      try {
        lastToken = asBig(await api.remindersChangeToken());
      } catch {
        lastToken = 0n;
      }
      if (!running) return;
      document.addEventListener('visibilitychange', whenVisible);
      window.addEventListener('focus', whenVisible);
      listeners = [
        onFilesChanged(() => schedule()),
        () => document.removeEventListener('visibilitychange', whenVisible),
        () => window.removeEventListener('focus', whenVisible),
      ];
      poll = setInterval(() => void checkToken(), TOKEN_POLL_MS);
      schedule();
    },
    stop() {
      running = false;
      rerun = false;
      if (debounce !== null) clearTimeout(debounce);
      if (poll !== null) clearInterval(poll);
      debounce = poll = null;
      for (const unlisten of listeners) unlisten();
      listeners = [];
    },
    syncNow: () => run(false),
    // A run started elsewhere (the settings' "Sync now") ended: its outcome
    // is the last one.
    record(outcome: { result: TwoWaySummary } | { error: string }) {
      if ('result' in outcome) {
        lastResult.set(outcome.result);
        lastError.set(null);
        toasted = null;
      } else {
        lastError.set(outcome.error);
      }
      lastAt.set(Date.now());
    },
    resetForTest() {
      lastResult.set(null);
      lastError.set(null);
      lastAt.set(null);
      toasted = null;
    },
  };
}

export const remindersSync = createRemindersSync();
