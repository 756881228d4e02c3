export const HISTORY_LENGTH = 200;
// The back end keeps an own write in its echo registry for 10 s. A disk text
// counts as the page's own only while the write that put it there is that
// young: an older own text coming back (a checkout of an earlier version, a
// restored copy) was put there by someone on purpose and stands like any
// outside change.
export const ECHO_WINDOW_MS = 10 * 1000;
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

// The text was written within the echo window.
export function hasRecentText(list: readonly TextAt[], content: string, now: number): boolean {
  return list.some((e) => e.content === content && now - e.at <= ECHO_WINDOW_MS);
}

// The texts the page wrote to each path: the evidence that a stale disk text
// is the page's own write still on its way, not someone else's edit.
export class OwnWriteHistory {
  private texts = new Map<string, TextAt[]>();

  add(path: string, content: string, at: number): void {
    let list = this.texts.get(path);
    if (!list) this.texts.set(path, (list = []));
    pushText(list, content, at);
  }

  // The text is among the path's own writes of the echo window.
  hasRecent(path: string, content: string, now: number): boolean {
    return hasRecentText(this.texts.get(path) ?? [], content, now);
  }

  // The newest own text of the path when it is at most 15 minutes old.
  latest(path: string, now: number): TextAt | null {
    const list = this.texts.get(path);
    const last = list?.[list.length - 1];
    return last && now - last.at <= LATEST_OWN_WRITE_MS ? last : null;
  }

  clear(): void {
    this.texts.clear();
  }
}
