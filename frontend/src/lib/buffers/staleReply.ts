// What the save loop does when a guarded write found other text on disk than
// the buffer's last saved one: take over the synchronisation's lines, write
// over the page's own echo, or keep both the disk's text and the buffer's.

import { mergeLines } from './lineMerge';

// Rounds of writing over the page's own echo before the guard is given up.
export const HEAL_ATTEMPTS = 3;

export type StaleStep =
  // The disk holds the written text already: it is written once more without
  // a guard, for its hash.
  | { kind: 'confirm' }
  // The synchronisation's lines merged into the buffer's text.
  | { kind: 'merged'; text: string }
  // The disk text is the page's own write still on its way: written over,
  // guarded by its hash; after too many rounds, without a guard.
  | { kind: 'heal' }
  | { kind: 'force' }
  // Someone else's text. A buffer the user has left goes to a copy beside the
  // note; one still open waits for the user's choice.
  | { kind: 'copy' }
  | { kind: 'conflict' };

export interface StaleFacts {
  // The text the write carried, and the buffer's text now (typing goes on
  // while a write is on its way).
  written: string;
  content: string;
  // The text the buffer last saved (null after "keep local").
  savedContent: string | null;
  external: string;
  bySync: boolean;
  // Asked only when it decides.
  ownEcho: () => boolean;
  heals: number;
  parked: boolean;
}

export function stepForStale(f: StaleFacts): StaleStep {
  if (f.external === f.written) return { kind: 'confirm' };
  if (f.bySync && f.savedContent !== null) {
    const merged = mergeLines(f.savedContent, f.content, f.external);
    if (merged !== null) return { kind: 'merged', text: merged };
  }
  if (f.ownEcho()) return f.heals < HEAL_ATTEMPTS ? { kind: 'heal' } : { kind: 'force' };
  return f.parked ? { kind: 'copy' } : { kind: 'conflict' };
}
