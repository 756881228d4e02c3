// The timers of one buffer's save loop: the autosave after a pause in the
// typing, the deadline of the journal copy, the retry of a failed write, and
// how long "saved" shows.

export const AUTOSAVE_DELAY_MS = 800;
// Steady typing never pauses for the autosave delay: a save is due this long
// after the first unsaved key at the latest.
export const AUTOSAVE_MAX_WAIT_MS = 3000;
export const SAVED_SHOWN_MS = 500;
// The journal copy is written at most this long after the first key it does
// not hold yet: a deadline, not a pause, so a crash loses at most this much.
export const JOURNAL_DEADLINE_MS = 700;

export function retryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30000);
}

type Timer = ReturnType<typeof setTimeout>;

export interface SaveTimers {
  autosave?: Timer;
  // When the pending autosave is due at the latest (while one is pending).
  autosaveDue?: number;
  savedIdle?: Timer;
  retry?: Timer;
  journal?: Timer;
}

export type TimerName = 'autosave' | 'savedIdle' | 'retry' | 'journal';

export function clearTimer(t: SaveTimers, name: TimerName): void {
  if (t[name] !== undefined) clearTimeout(t[name]);
  t[name] = undefined;
  if (name === 'autosave') t.autosaveDue = undefined;
}

export function clearAllTimers(t: SaveTimers): void {
  for (const name of ['autosave', 'savedIdle', 'retry', 'journal'] as const) clearTimer(t, name);
}

// Restarted by every key, but never beyond the due time set by the first.
export function startAutosave(t: SaveTimers, save: () => void): void {
  const now = Date.now();
  const due = t.autosaveDue ?? now + AUTOSAVE_MAX_WAIT_MS;
  clearTimer(t, 'autosave');
  t.autosaveDue = due;
  t.autosave = setTimeout(
    () => {
      t.autosave = undefined;
      t.autosaveDue = undefined;
      save();
    },
    Math.max(0, Math.min(AUTOSAVE_DELAY_MS, due - now)),
  );
}

// Started by the first key the journal does not hold yet and left running by
// the keys after it: `write` copies the buffer as it is when it fires.
export function startJournalDeadline(t: SaveTimers, write: () => void): void {
  if (t.journal !== undefined) return;
  t.journal = setTimeout(() => {
    t.journal = undefined;
    write();
  }, JOURNAL_DEADLINE_MS);
}

export function scheduleRetry(t: SaveTimers, attempt: number, save: (attempt: number) => void): void {
  clearTimer(t, 'retry');
  t.retry = setTimeout(() => {
    t.retry = undefined;
    save(attempt + 1);
  }, retryDelay(attempt));
}

// "Saved" shows for a moment, then `idle` runs.
export function showSaved(t: SaveTimers, idle: () => void): void {
  clearTimer(t, 'savedIdle');
  t.savedIdle = setTimeout(() => {
    t.savedIdle = undefined;
    idle();
  }, SAVED_SHOWN_MS);
}
