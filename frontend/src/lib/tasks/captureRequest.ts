// The one-shot request to focus the capture input, set by the shell's capture
// shortcut when it opens the Inbox and taken by the first list with an inline
// add, whether it mounts afterwards or is already on screen.

import { writable } from 'svelte/store';

const requested = writable(false);

export function requestCapture(): void {
  requested.set(true);
}

// Calls `take` for the pending request and for every later one; the request
// is cleared before `take` runs.
export function onCaptureRequest(take: () => void): () => void {
  return requested.subscribe((on) => {
    if (!on) return;
    requested.set(false);
    take();
  });
}
