// The crash-safe copies of unsaved text (the back end's journal): the writes
// and clears of one note run in the order asked, so a clear never overtakes
// the copy before it; a failure is logged, the next write tries again.

import { errorText } from '../errorText';
import { fnv1a32 } from './hash';

export interface JournalApi {
  journalWrite(relPath: string, content: string, savedHash: number | null): Promise<unknown>;
  journalClear(relPath: string): Promise<unknown>;
}

export interface JournalCopies {
  // The copy of `text`, with the hash of the text on disk (`saved`) so the
  // back end can tell a copy that holds nothing unsaved.
  write(path: string, text: string, saved: string | null): Promise<void>;
  clear(path: string): void;
}

export function createJournalCopies(api: JournalApi, log: Pick<Console, 'warn'>): JournalCopies {
  const chains = new Map<string, Promise<void>>();
  function op(path: string, run: () => Promise<unknown>): Promise<void> {
    const next = (chains.get(path) ?? Promise.resolve()).then(run).then(
      () => undefined,
      (e) => log.warn('[editor] journal op failed', path, errorText(e)),
    );
    chains.set(path, next);
    return next;
  }
  return {
    write: (path, text, saved) => op(path, () => api.journalWrite(path, text, saved === null ? null : fnv1a32(saved))),
    clear: (path) => void op(path, () => api.journalClear(path)),
  };
}
