// Defends the user's latest text against a synchronised folder that hands
// back an older version of a note: the text shown on opening, and the
// anti-revert write after a watcher batch.

import type { ContentHash } from '../api/types';
import type { OwnWriteHistory } from './ownWrites';

export const ANTI_REVERT_LIMIT = 5;
export const ANTI_REVERT_WINDOW_MS = 10 * 60 * 1000;

// What the defence reads of an open buffer of the path.
interface OpenBuffer {
  path: string | null;
  content: string;
  savedContent: string | null;
  parked: boolean;
}

// The two disk calls the defence makes.
interface DiskAccess {
  readFileContentPeek(path: string): Promise<{ content: string; contentHash: ContentHash }>;
  writeFileContent(path: string, content: string, expectedHash: ContentHash): Promise<unknown>;
}

interface DefenceAccess {
  api: DiskAccess;
  history: OwnWriteHistory;
  log: Pick<Console, 'warn'>;
  buffersOfPath: (path: string) => OpenBuffer[];
  journalWriteClean: (path: string, text: string) => void;
}

export function createDefence(a: DefenceAccess) {
  const counters = new Map<string, { count: number; windowStart: number }>();

  // The disk text is an own version of the path written within the echo
  // window, older than the latest: a synchronised folder handing back a write
  // of a moment ago. A blank file or an older version is someone's edit.
  function looksRolledBack(path: string, diskText: string, now: number) {
    return a.history.hasRecent(path, diskText, now);
  }

  function takeAntiRevertSlot(path: string, now: number): boolean {
    const c = counters.get(path);
    if (!c || now - c.windowStart > ANTI_REVERT_WINDOW_MS) {
      counters.set(path, { count: 1, windowStart: now });
      return true;
    }
    if (c.count >= ANTI_REVERT_LIMIT) return false;
    c.count++;
    return true;
  }

  return {
    // The text to show instead of the disk text when the note is opened, or null.
    defendedContentFor(path: string, diskText: string): string | null {
      const parked = a.buffersOfPath(path).find((b) => b.parked && b.content !== diskText);
      if (parked) return parked.content;
      const now = Date.now();
      const latest = a.history.latest(path, now);
      if (!latest || latest.content === diskText) return null;
      return looksRolledBack(path, diskText, now) ? latest.content : null;
    },

    // Rewrites the latest own text when the disk went back to an older own
    // version. Never fails; a genuine outside edit is left alone.
    async reassertPath(path: string): Promise<void> {
      try {
        const now = Date.now();
        const latest = a.history.latest(path, now);
        if (!latest) return;
        if (a.buffersOfPath(path).some((b) => b.path !== null && b.content !== b.savedContent)) return;
        const disk = await a.api.readFileContentPeek(path);
        if (disk.content === latest.content) return;
        // The note may have been adopted or edited while the disk was read;
        // the check only stands against the same latest text, still clean.
        if (a.history.latest(path, Date.now())?.content !== latest.content) return;
        if (a.buffersOfPath(path).some((b) => b.path !== null && b.content !== b.savedContent)) return;
        if (!looksRolledBack(path, disk.content, Date.now())) return;
        if (!takeAntiRevertSlot(path, Date.now())) return;
        a.log.warn(
          `[editor] anti-revert: „${path}" wurde vom Mount auf einen alten Stand zurückgerollt — letzter eigener Stand wird zurückgeschrieben`,
        );
        await a.api.writeFileContent(path, latest.content, disk.contentHash);
        a.journalWriteClean(path, latest.content);
      } catch {
        // A failed check changes nothing; the next watcher batch looks again.
      }
    },

    resetCounters() {
      counters.clear();
    },
  };
}
