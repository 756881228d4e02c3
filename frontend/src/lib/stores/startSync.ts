// Two moments of a vault's start that parts of the page wait for: the first
// content of a task list (the start's slower steps follow it) and the end of
// the start's rescan (lists drawn before it, from the index as the last run
// left it, load once more then).

import { writable } from 'svelte/store';

// The views that draw a task list from the index; every other view counts as
// shown once it is mounted.
const LIST_VIEWS = new Set(['inbox', 'today', 'single-actions', 'context']);

// Whether a task list has loaded since the start began, and who waits for it
// (the start's slower steps, and the chrome drawn after the first list).
let loaded = false;
let waiting: Array<() => void> = [];

// Whether the start's rescan of the open vault has run.
export const vaultSynced = writable(false);

// A vault's start begins: no list has loaded, the rescan has not run.
export function beginStart(): void {
  loaded = false;
  waiting = [];
  vaultSynced.set(false);
}

// Called by a task list when its first load has ended, successfully or not.
export function listLoaded(): void {
  loaded = true;
  const waiters = waiting;
  waiting = [];
  for (const w of waiters) w();
}

// A list that stays mounted through a start (a vault switch the user
// cancelled starts the same vault again) does not load anew: the start goes
// on after this long without one.
const LONGEST_WAIT_MS = 2000;

// Resolves once the start's view has its first content and the page has
// painted it: for a task list, once one has loaded since the start began (the
// shell's first tab loads before the stored tabs are known).
export function firstViewShown(viewType: string): Promise<void> {
  return new Promise((resolve) => {
    // Declared before `painted`, which may run before the timer is set.
    // eslint-disable-next-line prefer-const
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The frame after the content is the one that paints it.
    const painted = () => {
      clearTimeout(timer);
      requestAnimationFrame(() => setTimeout(resolve, 0));
    };
    if (loaded || !LIST_VIEWS.has(viewType)) return painted();
    waiting.push(painted);
    timer = setTimeout(listLoaded, LONGEST_WAIT_MS);
  });
}
