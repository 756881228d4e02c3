// Two moments of a vault's start that parts of the page wait for: the first
// content of the active view (the start's slower steps follow it) and the end
// of the start's rescan (lists drawn before it, from the index as the last run
// left it, load once more then).

import { writable } from 'svelte/store';

// The views that draw a task list from the index; every other view counts as
// shown once it is mounted.
const LIST_VIEWS = new Set(['inbox', 'today', 'single-actions', 'context']);

let shown: (() => void) | null = null;

// Called by a task list when its first load has ended, successfully or not.
export function listLoaded(): void {
  shown?.();
}

// Resolves once a view of type `viewType` has its first content and the page
// has painted it.
export function firstViewShown(viewType: string): Promise<void> {
  return new Promise((resolve) => {
    const painted = () => {
      shown = null;
      // The frame after the content is the one that paints it.
      requestAnimationFrame(() => setTimeout(resolve, 0));
    };
    if (LIST_VIEWS.has(viewType)) shown = painted;
    else painted();
  });
}

// Whether the start's rescan of the open vault has run.
export const vaultSynced = writable(false);
