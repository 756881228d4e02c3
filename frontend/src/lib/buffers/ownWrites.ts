import { fnv1a32 } from './hash';

export const HISTORY_LENGTH = 200;
export const HASHES_PER_PATH = 5000;
export const LINEAGE_WINDOW_MS = 24 * 60 * 60 * 1000;
export const LATEST_OWN_WRITE_MS = 15 * 60 * 1000;

export interface TextAt {
  content: string;
  at: number;
}

// Adds a text to a bounded list of texts; a text already present moves to the end.
export function pushText(list: TextAt[], content: string, at: number, limit = HISTORY_LENGTH): void {
  const i = list.findIndex((e) => e.content === content);
  if (i >= 0) list.splice(i, 1);
  list.push({ content, at });
  while (list.length > limit) list.shift();
}

export function hasRecentText(list: readonly TextAt[], content: string, now: number): boolean {
  return list.some((e) => e.content === content && now - e.at <= LINEAGE_WINDOW_MS);
}

// The texts the page wrote to (or accepted for) each path: the evidence that a
// stale disk text is the page's own earlier write coming back, not someone
// else's edit.
export class OwnWriteHistory {
  private texts = new Map<string, TextAt[]>();
  // Insertion-ordered, so the oldest hash is the first one dropped.
  private hashes = new Map<string, Set<number>>();

  add(path: string, content: string, at: number): void {
    let list = this.texts.get(path);
    if (!list) this.texts.set(path, (list = []));
    pushText(list, content, at);
    let set = this.hashes.get(path);
    if (!set) this.hashes.set(path, (set = new Set()));
    const h = fnv1a32(content);
    set.delete(h);
    set.add(h);
    while (set.size > HASHES_PER_PATH) set.delete(set.values().next().value as number);
  }

  // The text is among the path's own writes of the last 24 hours.
  hasRecent(path: string, content: string, now: number): boolean {
    return hasRecentText(this.texts.get(path) ?? [], content, now);
  }

  hasHash(path: string, content: string): boolean {
    return this.hashes.get(path)?.has(fnv1a32(content)) ?? false;
  }

  // The newest own text of the path when it is at most 15 minutes old.
  latest(path: string, now: number): TextAt | null {
    const list = this.texts.get(path);
    const last = list?.[list.length - 1];
    return last && now - last.at <= LATEST_OWN_WRITE_MS ? last : null;
  }

  clear(): void {
    this.texts.clear();
    this.hashes.clear();
  }
}
