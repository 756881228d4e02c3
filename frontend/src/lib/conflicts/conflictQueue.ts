// Conflicts between unsaved text and an outside change, one per tab, shown
// one at a time. A report reaches the queue only after a second look at the
// disk one second later still finds a text that is neither the buffer's nor
// the page's own.

import { writable, type Readable } from 'svelte/store';
import type { ContentHash } from '../api/types';

export const SECOND_LOOK_MS = 1000;

export interface ConflictPayload {
  path: string;
  externalContent: string;
  externalHash: ContentHash | null;
}

export interface ConflictEntry {
  tabId: number;
  payload: ConflictPayload;
}

export interface ConflictBuffers {
  dirtyTabsForPath(path: string): number[];
  forTab(id: number): {
    readonly content: string;
    acceptExternal(text: string, hash?: ContentHash | null): void;
    isOwnLineage(text: string): boolean;
    stashForConflict(): void;
    unfreezeConflict(): void;
  };
}

export interface ConflictDeps {
  buffers: ConflictBuffers;
  api: { readFileContentPeek(path: string): Promise<{ content: string; contentHash: ContentHash }> };
  activateTab: (tabId: number) => void;
  tabExists: (tabId: number) => boolean;
}

export type ConflictQueue = ReturnType<typeof createConflictQueue>;

export function createConflictQueue(deps: ConflictDeps) {
  let entries: ConflictEntry[] = [];
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const state = writable<ConflictEntry | null>(null);
  const publish = () => state.set(entries[0] ?? null);

  function removeFor(tabId: number): boolean {
    const i = entries.findIndex((e) => e.tabId === tabId);
    if (i < 0) return false;
    entries.splice(i, 1);
    return i === 0;
  }

  // A fresh entry object, so a dialog showing it shows the new version.
  function replacePayload(tabId: number, payload: ConflictPayload): boolean {
    const i = entries.findIndex((e) => e.tabId === tabId);
    if (i < 0) return false;
    entries[i] = { tabId, payload };
    return true;
  }

  function showNext() {
    while (entries.length > 0 && !deps.tabExists(entries[0].tabId)) entries.shift();
    publish();
    if (entries[0]) deps.activateTab(entries[0].tabId);
  }

  async function route(reported: ConflictPayload, secondLook: boolean): Promise<void> {
    if (deps.buffers.dirtyTabsForPath(reported.path).length === 0) return;
    let payload = reported;
    try {
      const disk = await deps.api.readFileContentPeek(reported.path);
      payload = { path: reported.path, externalContent: disk.content, externalHash: disk.contentHash };
    } catch {
      // The reported text stands in for the disk.
    }
    const wasEmpty = entries.length === 0;
    let again = false;
    for (const id of deps.buffers.dirtyTabsForPath(payload.path)) {
      const b = deps.buffers.forTab(id);
      const disk = payload.externalContent;
      if (disk === b.content) {
        b.acceptExternal(disk, payload.externalHash);
        removeFor(id);
      } else if (b.isOwnLineage(disk)) {
        removeFor(id);
        b.unfreezeConflict();
      } else if (!secondLook) {
        again = true;
      } else {
        b.stashForConflict();
        if (!replacePayload(id, payload)) entries.push({ tabId: id, payload });
      }
    }
    publish();
    if (wasEmpty && entries.length > 0) deps.activateTab(entries[0].tabId);
    if (again) {
      const t = setTimeout(() => {
        timers.delete(t);
        void route(payload, true);
      }, SECOND_LOOK_MS);
      timers.add(t);
    }
  }

  return {
    subscribe: state.subscribe as Readable<ConflictEntry | null>['subscribe'],
    get conflict(): ConflictEntry | null {
      return entries[0] ?? null;
    },
    get entries(): readonly ConflictEntry[] {
      return entries;
    },
    // Input of `vault:file-conflict` and `nb:stale-save-conflict`.
    report(payload: ConflictPayload): Promise<void> {
      return route(payload, false);
    },
    // The disk changed again while the tab's conflict was shown.
    showNewVersion(tabId: number, payload: ConflictPayload) {
      if (replacePayload(tabId, payload)) publish();
    },
    hasEntryFor(tabId: number): boolean {
      return entries.some((e) => e.tabId === tabId);
    },
    dismissConflict() {
      entries.shift();
      showNext();
    },
    dropConflictForTab(tabId: number) {
      if (removeFor(tabId)) showNext();
      else publish();
    },
    reset() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      entries = [];
      publish();
    },
  };
}
