// The note buffers of the editor and note tabs and the save protocol that
// writes them: autosave with a guarded write, a crash-safe journal copy, and
// the handling of stale replies (the page's own echo, a buffer the user has
// left, a real outside edit).

import { writable, type Readable } from 'svelte/store';
import type { ContentHash, FileWithHash, SaveResult, StaleConflict } from '../api/types';
import { createJournalCopies, type JournalApi } from './journalCopies';
import {
  clearAllTimers,
  clearTimer,
  scheduleRetry as retryLater,
  showSaved,
  startAutosave as autosaveLater,
  startJournalDeadline,
  type SaveTimers,
} from './saveTimers';
import { OwnWriteHistory, hasRecentText, pushText, type TextAt } from './ownWrites';
import { withTimeout } from './timeout';
import { errorText } from '../errorText';
import { createDefence } from './defence';
import { stepForStale } from './staleReply';
import { isUnder } from '../vaultPath';

export { AUTOSAVE_DELAY_MS, AUTOSAVE_MAX_WAIT_MS, JOURNAL_DEADLINE_MS, SAVED_SHOWN_MS, retryDelay } from './saveTimers';
export const WRITE_TIMEOUT_MS = 12000;
export { HEAL_ATTEMPTS } from './staleReply';
export const SHUTDOWN_WRITE_TIMEOUT_MS = 2500;

// The facade methods the buffers call.
export interface BufferApi extends JournalApi {
  writeFileContent(path: string, content: string, expectedHash?: ContentHash | null, mustExist?: boolean): Promise<SaveResult>;
  readFileContentPeek(path: string): Promise<FileWithHash>;
}

export type Notify = (kind: 'error' | 'info' | 'success', key: string, params?: Record<string, string | number>) => void;

export interface BufferDeps {
  api: BufferApi;
  notify: Notify;
  emitUiEvent: (name: string, detail: unknown) => void;
  // The tab whose buffer the store-wide operations act on.
  activeTabId?: () => number;
  // Told when a save cleared a pending conflict on its own, so the queued
  // dialog for that buffer can go.
  onConflictCleared?: (bufferId: number) => void;
  log?: Pick<Console, 'warn' | 'error'>;
  // The word in the name of a conflict copy, in the page's language.
  conflictCopyWord?: () => string;
}

export type BufferStatus =
  { kind: 'idle' } | { kind: 'dirty' } | { kind: 'saving' } | { kind: 'saved'; at: number } | { kind: 'error'; message: string; attempt: number };

export interface NoteBuffer {
  path: string | null;
  content: string;
  // null after "keep local": no text equals it, so the next save writes.
  savedContent: string | null;
  status: BufferStatus;
  savedHash: ContentHash | null;
  conflictPending: boolean;
  recentBaselines: TextAt[];
  parked: boolean;
  parkedCopyDone: boolean;
  // The note is no longer at its path: nothing is saved until the buffer
  // follows a rename; the journal keeps the text.
  gone: boolean;
}

interface Slot extends SaveTimers {
  buf: NoteBuffer;
  chain: Promise<void>;
  // The text of a write to the note that is on its way: until it is answered
  // the disk may hold either text, so no keystroke counts as clean.
  writing: string | null;
}

const EMPTY: Readonly<NoteBuffer> = Object.freeze({
  path: null,
  content: '',
  savedContent: '',
  status: { kind: 'idle' } as BufferStatus,
  savedHash: null,
  conflictPending: false,
  recentBaselines: [],
  parked: false,
  parkedCopyDone: false,
  gone: false,
});

function emptyBuffer(): NoteBuffer {
  return { ...EMPTY, status: { kind: 'idle' }, recentBaselines: [] };
}

// Whether a buffer holds text its note does not.
export function isDirtyBuffer(b: Readonly<NoteBuffer>): boolean {
  return b.path !== null && b.content !== b.savedContent;
}

// "{stem} (Konflikt HH-MM-SS){ext}" beside the note.
// `word` names the copy in the user's language.
export function conflictCopyPath(path: string, at: Date, word = 'Konflikt'): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const mark = ` (${word} ${two(at.getHours())}-${two(at.getMinutes())}-${two(at.getSeconds())})`;
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.');
  const cut = dot > slash ? dot : -1;
  return cut < 0 ? path + mark : path.slice(0, cut) + mark + path.slice(cut);
}

export type KeepLocalOutcome =
  { kind: 'written' } | { kind: 'stale'; externalContent: string; externalHash: ContentHash } | { kind: 'gone' } | { kind: 'failed' };

export interface BufferHandle {
  readonly id: number;
  readonly path: string | null;
  readonly content: string;
  readonly savedContent: string | null;
  readonly status: BufferStatus;
  readonly savedHash: ContentHash | null;
  readonly isDirty: boolean;
  readonly conflictPending: boolean;
  openFile(path: string, content: string, hash?: ContentHash | null): void;
  onChange(text: string): void;
  saveNow(): Promise<void>;
  keepLocal(shownHash: ContentHash): Promise<KeepLocalOutcome>;
  flushIfDirty(): Promise<void>;
  acceptExternal(text: string, hash?: ContentHash | null): void;
  adoptExternalIfClean(text: string, hash: ContentHash | null): boolean;
  refreshSavedHash(hash: ContentHash): void;
  parkIfDirty(): boolean;
  stashForConflict(): void;
  unfreezeConflict(): void;
  isOwnLineage(text: string): boolean;
  isStaleEcho(text: string): boolean;
  close(): void;
  dispose(): void;
}

// The store's value: every buffer as it is now, a new value with each change.
export interface BufferState {
  // The buffer a tab edits (an empty one for a tab without).
  of(tabId: number): Readonly<NoteBuffer>;
}

export type BufferStore = ReturnType<typeof createBufferStore>;

export function createBufferStore(deps: BufferDeps) {
  const { api, notify } = deps;
  const log = deps.log ?? console;
  const slots = new Map<number, Slot>();
  const aliases = new Map<number, number>();
  const history = new OwnWriteHistory();
  let nextParkedId = -1;
  let simpleSaveMode = false;

  const state = writable<BufferState>({ of: read });
  const changed = () => state.set({ of: read });

  function resolve(tabId: number): number {
    let id = tabId;
    const seen = new Set<number>();
    while (aliases.has(id) && !seen.has(id)) {
      seen.add(id);
      id = aliases.get(id)!;
    }
    return id;
  }

  function slotOf(id: number): Slot | undefined {
    return slots.get(resolve(id));
  }

  function allocate(id: number): Slot {
    const real = resolve(id);
    let s = slots.get(real);
    if (!s) slots.set(real, (s = { buf: emptyBuffer(), chain: Promise.resolve(), writing: null }));
    return s;
  }

  function idOfSlot(slot: Slot): number | undefined {
    for (const [id, s] of slots) if (s === slot) return id;
    return undefined;
  }

  const journal = createJournalCopies(api, log);
  const journalWriteNow = journal.write;
  const journalClearNow = journal.clear;

  // The page's own texts are those it wrote: what it merely read or took
  // over from outside never makes a later disk text look like an echo.
  function recordOwnWrite(buf: NoteBuffer, text: string, at: number) {
    pushText(buf.recentBaselines, text, at);
    if (buf.path !== null) history.add(buf.path, text, at);
  }

  function otherTabHolds(slot: Slot, path: string): boolean {
    for (const [id, s] of slots) {
      if (s !== slot && id > 0 && !s.buf.parked && s.buf.path === path) return true;
    }
    return false;
  }

  function isOwnLineage(buf: NoteBuffer, text: string): boolean {
    const now = Date.now();
    if (hasRecentText(buf.recentBaselines, text, now)) return true;
    return buf.path !== null && history.hasRecent(buf.path, text, now);
  }

  function removeSlot(slot: Slot) {
    const id = idOfSlot(slot);
    if (id !== undefined) slots.delete(id);
  }

  // ---- the save loop ----

  function startAutosave(slot: Slot) {
    autosaveLater(slot, () => void enqueueSave(slot, 0));
  }

  // The copy is of the buffer as it is when the deadline comes.
  function startJournalCopy(slot: Slot) {
    const path = slot.buf.path!;
    startJournalDeadline(slot, () => {
      const b = slot.buf;
      if (b.path !== path) return;
      const saved = slot.writing ?? b.savedContent;
      if (b.content === saved) return;
      journalWriteNow(path, b.content, saved);
    });
  }

  function scheduleRetry(slot: Slot, attempt: number) {
    retryLater(slot, attempt, (next) => void enqueueSave(slot, next));
  }

  function fail(slot: Slot, e: unknown, attempt: number) {
    slot.buf.status = { kind: 'error', message: errorText(e), attempt };
    changed();
    scheduleRetry(slot, attempt);
  }

  function succeed(slot: Slot, text: string, hash: ContentHash) {
    const buf = slot.buf;
    const path = buf.path!;
    const hadConflict = buf.conflictPending;
    buf.savedContent = text;
    buf.savedHash = hash;
    buf.conflictPending = false;
    recordOwnWrite(buf, text, Date.now());
    clearTimer(slot, 'journal');
    if (buf.parked) {
      journalWriteNow(path, text, text);
      removeSlot(slot);
      changed();
      return;
    }
    // Text typed while the write was on its way is still unsaved, even when
    // it went back to what the disk held before: it is saved again.
    if (buf.content !== text) {
      buf.status = { kind: 'dirty' };
      journalWriteNow(path, buf.content, text);
      if (!slot.autosave) startAutosave(slot);
    } else {
      journalWriteNow(path, text, text);
      buf.status = { kind: 'saved', at: Date.now() };
      showSaved(slot, () => {
        if (slot.buf.status.kind === 'saved') {
          slot.buf.status = { kind: 'idle' };
          changed();
        }
      });
    }
    changed();
    if (hadConflict) {
      const id = idOfSlot(slot);
      if (id !== undefined) deps.onConflictCleared?.(id);
    }
  }

  function held(buf: NoteBuffer, attempt: number): boolean {
    return buf.conflictPending && (attempt === 0 || simpleSaveMode);
  }

  // An unguarded write whose result counts as a success; answers false when
  // the loop must stop (path moved on, or the write failed).
  async function unguardedWrite(slot: Slot, path: string, text: string, label: string, attempt: number) {
    let reply: SaveResult;
    try {
      reply = await trackedWrite(slot, path, text, null, `${label} ${path}`);
    } catch (e) {
      if (slot.buf.path === path) fail(slot, e, attempt);
      return;
    }
    if (slot.buf.path !== path) return;
    if (reply.stale?.missing) noteGone(slot, path);
    else succeed(slot, text, reply.contentHash);
  }

  // The note went away under the buffer (its folder renamed or deleted):
  // the text stays in the buffer and its journal entry until the buffer
  // follows the rename the watcher reports, or the tab shows that the note
  // is gone.
  function noteGone(slot: Slot, path: string) {
    const buf = slot.buf;
    buf.gone = true;
    buf.status = { kind: 'dirty' };
    clearTimer(slot, 'journal');
    journalWriteNow(path, buf.content, buf.savedContent);
    changed();
  }

  // Every write of a buffer is of a note that was read from disk, so none
  // may bring the note back once it is gone.
  async function trackedWrite(slot: Slot, path: string, text: string, expected: ContentHash | null, label: string) {
    slot.writing = text;
    try {
      return await withTimeout(api.writeFileContent(path, text, expected, true), WRITE_TIMEOUT_MS, label);
    } finally {
      slot.writing = null;
    }
  }

  // The user has left this note and someone else changed it: the outside
  // text stays in the note and the user's text goes to a copy beside it, so
  // both survive and nothing is overwritten.
  async function keepAsCopy(slot: Slot, path: string, text: string, attempt: number) {
    const copy = conflictCopyPath(path, new Date(), deps.conflictCopyWord?.());
    try {
      await withTimeout(api.writeFileContent(copy, text, null), WRITE_TIMEOUT_MS, `writeFileContent ${copy}`);
    } catch (e) {
      fail(slot, e, attempt);
      return;
    }
    slot.buf.parkedCopyDone = true;
    notify('error', 'toast.parkedConflictCopy', { file: copy.slice(copy.lastIndexOf('/') + 1) });
    clearTimer(slot, 'journal');
    if (![...slots.values()].some((s) => s !== slot && s.buf.path === path && isDirtyBuffer(s.buf))) {
      journalClearNow(path);
    }
    clearAllTimers(slot);
    removeSlot(slot);
    changed();
  }

  // Someone else changed the note the user is in: the buffer keeps its text
  // (and its journal copy) and the page asks which version stands.
  function holdForUser(slot: Slot, path: string, text: string, stale: StaleConflict, attempt: number) {
    const buf = slot.buf;
    const wasPending = buf.conflictPending;
    buf.conflictPending = true;
    buf.status = { kind: 'dirty' };
    clearTimer(slot, 'journal');
    journalWriteNow(path, text, buf.savedContent);
    changed();
    if (!wasPending) {
      deps.emitUiEvent('nb:stale-save-conflict', {
        path,
        externalContent: stale.externalContent,
        externalHash: stale.externalHash,
      });
    }
    scheduleRetry(slot, attempt);
  }

  async function runSave(slot: Slot, attempt: number): Promise<void> {
    const buf = slot.buf;
    clearTimer(slot, 'autosave');
    if (buf.path !== null && held(buf, attempt)) return;
    clearTimer(slot, 'retry');
    let heals = 0;
    for (;;) {
      if (buf.path === null || buf.gone || held(buf, attempt)) return;
      const path = buf.path;
      const text = buf.content;
      if (text === buf.savedContent && buf.status.kind !== 'error') return;
      buf.status = { kind: 'saving' };
      changed();
      let reply: SaveResult;
      try {
        reply = await trackedWrite(slot, path, text, simpleSaveMode ? null : buf.savedHash, `writeFileContent ${path}`);
      } catch (e) {
        if (buf.path !== path) return;
        fail(slot, e, attempt);
        return;
      }
      if (buf.path !== path) return;
      const stale = reply.stale;
      if (!stale) {
        succeed(slot, text, reply.contentHash);
        return;
      }
      if (stale.missing) {
        noteGone(slot, path);
        return;
      }
      const external = stale.externalContent;
      const step = stepForStale({
        written: text,
        content: buf.content,
        savedContent: buf.savedContent,
        external,
        bySync: stale.bySync === true,
        // Only a text this page wrote moments ago is its own echo; a blank
        // file is someone writing in place (truncate, then the new text), and
        // writing over it would leave their rest in a file nobody sees.
        ownEcho: () =>
          hasRecentText(buf.recentBaselines, external, Date.now()) || (!otherTabHolds(slot, path) && history.hasRecent(path, external, Date.now())),
        heals,
        parked: buf.parked,
      });
      switch (step.kind) {
        case 'confirm':
          await unguardedWrite(slot, path, text, 'confirm-write', attempt);
          return;
        case 'merged':
          // The synchronisation ticked, patched or appended lines while the
          // user typed: its lines go into the buffer, which is then saved
          // over them, so neither side loses anything and nobody is asked.
          buf.content = step.text;
          buf.savedContent = external;
          buf.savedHash = stale.externalHash;
          if (step.text === external) {
            buf.status = { kind: 'idle' };
            clearTimer(slot, 'journal');
            journalWriteNow(path, external, external);
            changed();
            return;
          }
          changed();
          continue;
        case 'heal':
          heals++;
          buf.savedHash = stale.externalHash;
          continue;
        case 'force':
          log.warn(
            `[editor] cloud mount unstable for ${path} — forcing an unguarded write to break the own-echo livelock after ${heals} heal rounds`,
          );
          await unguardedWrite(slot, path, text, 'forced-heal-write', attempt);
          return;
        case 'copy':
          await keepAsCopy(slot, path, text, attempt);
          return;
        case 'conflict':
          holdForUser(slot, path, text, stale, attempt);
          return;
      }
    }
  }

  function enqueueSave(slot: Slot, attempt: number): Promise<void> {
    const next = slot.chain.then(() => runSave(slot, attempt)).catch((e) => log.error('[editor] save failed', e));
    slot.chain = next;
    return next;
  }

  // ---- buffer operations ----

  function openFile(tabId: number, path: string, content: string, hash: ContentHash | null = null) {
    aliases.delete(tabId);
    for (const [id, s] of slots) {
      if (id !== tabId && id > 0 && !s.buf.parked && s.buf.path === path) {
        const own = slots.get(tabId);
        if (own) {
          clearAllTimers(own);
          slots.delete(tabId);
        }
        aliases.set(tabId, id);
        changed();
        return;
      }
    }
    const slot = allocate(tabId);
    clearTimer(slot, 'autosave');
    clearTimer(slot, 'savedIdle');
    clearTimer(slot, 'retry');
    const b = slot.buf;
    b.path = path;
    b.content = content;
    b.savedContent = content;
    b.savedHash = hash;
    b.status = { kind: 'idle' };
    b.conflictPending = false;
    b.parkedCopyDone = false;
    b.gone = false;
    // A text the page only read is no evidence of its own: should the note
    // go back to it later, someone went back on purpose.
    b.recentBaselines = [];
    changed();
  }

  function onChange(tabId: number, text: string) {
    const slot = slotOf(tabId);
    if (!slot || slot.buf.path === null) return;
    const b = slot.buf;
    const path = b.path!;
    b.content = text;
    if (!b.conflictPending) clearTimer(slot, 'retry');
    if (text === b.savedContent && slot.writing === null) {
      b.status = { kind: 'idle' };
      clearTimer(slot, 'autosave');
      clearTimer(slot, 'journal');
      journalClearNow(path);
      changed();
      return;
    }
    b.status = { kind: 'dirty' };
    startAutosave(slot);
    startJournalCopy(slot);
    changed();
  }

  function saveNow(tabId: number): Promise<void> {
    const slot = slotOf(tabId);
    if (!slot) return Promise.resolve();
    slot.buf.conflictPending = false;
    return enqueueSave(slot, 0);
  }

  // "Keep local": one write of the buffer's text over the disk version the
  // conflict dialog showed, guarded by that version's hash, so a version that
  // arrived since is answered (`stale`) and shown rather than overwritten. A
  // failed write leaves the buffer to retry against the same version.
  function keepLocal(tabId: number, shownHash: ContentHash): Promise<KeepLocalOutcome> {
    const slot = slotOf(tabId);
    if (!slot || slot.buf.path === null) return Promise.resolve({ kind: 'failed' });
    const run = async (): Promise<KeepLocalOutcome> => {
      const buf = slot.buf;
      const path = buf.path;
      if (path === null) return { kind: 'failed' };
      const text = buf.content;
      buf.status = { kind: 'saving' };
      changed();
      let reply: SaveResult;
      try {
        reply = await trackedWrite(slot, path, text, shownHash, `keep-local ${path}`);
      } catch (e) {
        if (buf.path !== path) return { kind: 'failed' };
        buf.conflictPending = false;
        buf.savedHash = shownHash;
        buf.savedContent = null;
        fail(slot, e, 0);
        return { kind: 'failed' };
      }
      if (buf.path !== path) return { kind: 'failed' };
      if (reply.stale?.missing) {
        noteGone(slot, path);
        return { kind: 'gone' };
      }
      if (reply.stale) {
        buf.status = { kind: 'dirty' };
        changed();
        return { kind: 'stale', externalContent: reply.stale.externalContent, externalHash: reply.stale.externalHash };
      }
      succeed(slot, text, reply.contentHash);
      return { kind: 'written' };
    };
    const next = slot.chain.then(run);
    slot.chain = next.then(
      () => undefined,
      (e) => log.error('[editor] save failed', e),
    );
    return next;
  }

  function flushIfDirty(tabId: number): Promise<void> {
    const slot = slotOf(tabId);
    if (!slot || !isDirtyBuffer(slot.buf)) return Promise.resolve();
    return enqueueSave(slot, 0);
  }

  function acceptExternal(tabId: number, text: string, hash: ContentHash | null = null) {
    const slot = slotOf(tabId);
    if (!slot) return;
    const b = slot.buf;
    b.content = text;
    b.savedContent = text;
    if (hash !== null) b.savedHash = hash;
    b.status = { kind: 'idle' };
    b.conflictPending = false;
    clearTimer(slot, 'autosave');
    clearTimer(slot, 'retry');
    clearTimer(slot, 'journal');
    if (b.path !== null) journalClearNow(b.path);
    changed();
  }

  function parkIfDirty(tabId: number): boolean {
    const slot = slotOf(tabId);
    if (!slot || !isDirtyBuffer(slot.buf)) return false;
    const b = slot.buf;
    const parkedId = nextParkedId--;
    const parked: Slot = {
      buf: {
        path: b.path,
        content: b.content,
        savedContent: b.savedContent,
        status: { kind: 'dirty' },
        savedHash: b.savedHash,
        conflictPending: false,
        recentBaselines: b.recentBaselines.map((e) => ({ ...e })),
        parked: true,
        parkedCopyDone: false,
        gone: b.gone,
      },
      chain: Promise.resolve(),
      writing: null,
    };
    slots.set(parkedId, parked);
    clearTimer(slot, 'journal');
    journalWriteNow(b.path!, b.content, b.savedContent);
    b.conflictPending = false;
    clearTimer(slot, 'autosave');
    clearTimer(slot, 'retry');
    void enqueueSave(parked, 0);
    changed();
    return true;
  }

  function stashForConflict(tabId: number) {
    const slot = slotOf(tabId);
    if (!slot) return;
    clearTimer(slot, 'autosave');
    clearTimer(slot, 'retry');
    if (isDirtyBuffer(slot.buf)) {
      clearTimer(slot, 'journal');
      journalWriteNow(slot.buf.path!, slot.buf.content, slot.buf.savedContent);
    }
    slot.buf.conflictPending = true;
    changed();
  }

  function unfreezeConflict(tabId: number) {
    const slot = slotOf(tabId);
    if (!slot) return;
    slot.buf.conflictPending = false;
    if (isDirtyBuffer(slot.buf)) startAutosave(slot);
    changed();
  }

  // Moves a buffer that other tabs alias to the first of them; answers false
  // when no tab aliases it.
  function handOver(id: number): boolean {
    let heir: number | undefined;
    for (const [tab, target] of aliases) {
      if (target === id) {
        heir = tab;
        break;
      }
    }
    if (heir === undefined) return false;
    aliases.delete(heir);
    const slot = slots.get(id)!;
    slots.delete(id);
    slots.set(heir, slot);
    for (const [tab, target] of aliases) if (target === id) aliases.set(tab, heir);
    return true;
  }

  function release(tabId: number, keepEmpty: boolean) {
    if (aliases.has(tabId)) {
      aliases.delete(tabId);
      changed();
      return;
    }
    const slot = slots.get(tabId);
    if (!slot) return;
    if (handOver(tabId)) {
      changed();
      return;
    }
    // A dirty buffer's copy that was still due is written now: it is all
    // that is left of the text once the buffer goes.
    if (slot.journal !== undefined && isDirtyBuffer(slot.buf)) {
      journalWriteNow(slot.buf.path!, slot.buf.content, slot.writing ?? slot.buf.savedContent);
    }
    clearAllTimers(slot);
    if (slot.buf.path !== null && !isDirtyBuffer(slot.buf)) journalClearNow(slot.buf.path);
    if (keepEmpty) slot.buf = emptyBuffer();
    else slots.delete(tabId);
    changed();
  }

  function read(tabId: number): NoteBuffer {
    return slotOf(tabId)?.buf ?? EMPTY;
  }

  function forTab(tabId: number): BufferHandle {
    return {
      get id() {
        return resolve(tabId);
      },
      get path() {
        return read(tabId).path;
      },
      get content() {
        return read(tabId).content;
      },
      get savedContent() {
        return read(tabId).savedContent;
      },
      get status() {
        return read(tabId).status;
      },
      get savedHash() {
        return read(tabId).savedHash;
      },
      get isDirty() {
        return isDirtyBuffer(read(tabId));
      },
      get conflictPending() {
        return read(tabId).conflictPending;
      },
      openFile: (path, content, hash = null) => openFile(tabId, path, content, hash),
      onChange: (text) => onChange(tabId, text),
      saveNow: () => saveNow(tabId),
      keepLocal: (shownHash) => keepLocal(tabId, shownHash),
      flushIfDirty: () => flushIfDirty(tabId),
      acceptExternal: (text, hash = null) => acceptExternal(tabId, text, hash),
      adoptExternalIfClean: (text, hash) => {
        if (isDirtyBuffer(read(tabId))) return false;
        acceptExternal(tabId, text, hash);
        return true;
      },
      refreshSavedHash: (hash) => {
        const slot = slotOf(tabId);
        if (slot) slot.buf.savedHash = hash;
      },
      parkIfDirty: () => parkIfDirty(tabId),
      stashForConflict: () => stashForConflict(tabId),
      unfreezeConflict: () => unfreezeConflict(tabId),
      isOwnLineage: (text) => isOwnLineage(read(tabId), text),
      isStaleEcho: (text) => {
        const b = read(tabId);
        if (b.path === null) return false;
        const latest = history.latest(b.path, Date.now());
        if (latest && latest.content === text) return false;
        return isOwnLineage(b, text);
      },
      close: () => release(tabId, true),
      dispose: () => release(tabId, false),
    };
  }

  function active(): BufferHandle {
    return forTab(deps.activeTabId?.() ?? 0);
  }

  function bufferIdsWhere(pred: (b: NoteBuffer, id: number) => boolean): number[] {
    const out: number[] = [];
    for (const [id, s] of slots) if (pred(s.buf, id)) out.push(id);
    return out;
  }

  const defence = createDefence({
    api,
    history,
    log,
    buffersOfPath: (path) => [...slots.values()].filter((s) => s.buf.path === path).map((s) => s.buf),
    journalWriteClean: (path, text) => journalWriteNow(path, text, text),
  });

  async function saveEach(ids: number[]) {
    for (const id of ids) {
      const slot = slots.get(id);
      if (slot) await enqueueSave(slot, 0);
    }
  }

  return {
    subscribe: state.subscribe as Readable<BufferState>['subscribe'],
    history,
    setSimpleSaveMode(flag: boolean) {
      simpleSaveMode = flag;
    },
    get simpleSaveMode() {
      return simpleSaveMode;
    },
    allocateForTab(tabId: number): BufferHandle {
      allocate(tabId);
      return forTab(tabId);
    },
    forTab,
    get path() {
      return active().path;
    },
    get content() {
      return active().content;
    },
    get savedContent() {
      return active().savedContent;
    },
    get status() {
      return active().status;
    },
    get savedHash() {
      return active().savedHash;
    },
    get isDirty() {
      return active().isDirty;
    },
    openFile: (path: string, content: string, hash: ContentHash | null = null) => active().openFile(path, content, hash),
    onChange: (text: string) => active().onChange(text),
    saveNow: () => active().saveNow(),
    flushIfDirty: () => active().flushIfDirty(),
    acceptExternal: (text: string, hash: ContentHash | null = null) => active().acceptExternal(text, hash),
    isOwnLineage: (text: string) => active().isOwnLineage(text),
    parkIfDirty: () => active().parkIfDirty(),
    isStaleEcho: (text: string) => active().isStaleEcho(text),
    refreshSavedHash: (hash: ContentHash) => active().refreshSavedHash(hash),
    close: () => active().close(),
    anyTabDirty(): boolean {
      return bufferIdsWhere((b) => isDirtyBuffer(b)).length > 0;
    },
    dirtyTabsForPath(path: string): number[] {
      return bufferIdsWhere((b) => !b.parked && b.path === path && isDirtyBuffer(b));
    },
    defendedContentFor: defence.defendedContentFor,
    reassertPath: defence.reassertPath,
    // Writes every dirty buffer without a hash, each bounded by 2500 ms.
    // Buffers held for a conflict are left out (`skip` names those still in
    // their first look): an unguarded write would silently overwrite the
    // outside change, and their journal entries keep the text for recovery.
    async forceSaveAllForShutdown(skip: (id: number) => boolean = () => false): Promise<void> {
      // The copies still due are written first: a write below may fail (the
      // vault gone, a hung mount), and then they are all that is left.
      const copies = [...slots.values()]
        .filter((s) => s.journal !== undefined && isDirtyBuffer(s.buf))
        .map((slot) => {
          clearTimer(slot, 'journal');
          return journalWriteNow(slot.buf.path!, slot.buf.content, slot.writing ?? slot.buf.savedContent);
        });
      await Promise.all(copies);
      const writes = [...slots]
        .filter(([id, s]) => isDirtyBuffer(s.buf) && !s.buf.conflictPending && !skip(id))
        .map(async ([, slot]) => {
          const path = slot.buf.path!;
          const text = slot.buf.content;
          try {
            const reply = await withTimeout(api.writeFileContent(path, text, null, true), SHUTDOWN_WRITE_TIMEOUT_MS, `shutdown-write ${path}`);
            if (!reply.stale && slot.buf.path === path) succeed(slot, text, reply.contentHash);
          } catch {
            // The journal keeps the text for the next start.
          }
        });
      await Promise.all(writes);
    },
    async clearJournalsForClean(): Promise<void> {
      const paths = [...slots.values()].filter((s) => s.buf.path !== null && !isDirtyBuffer(s.buf)).map((s) => s.buf.path!);
      await Promise.allSettled(paths.map((p) => api.journalClear(p)));
    },
    flushAllDirty(): Promise<void> {
      return saveEach(bufferIdsWhere((b) => isDirtyBuffer(b)));
    },
    flushDirtyForPath(path: string): Promise<void> {
      return saveEach(bufferIdsWhere((b) => !b.parked && b.path === path && isDirtyBuffer(b)));
    },
    tabsUnder(folderOrPath: string, onlyDirty = false): number[] {
      return bufferIdsWhere((b) => b.path !== null && isUnder(b.path, folderOrPath) && (!onlyDirty || isDirtyBuffer(b)));
    },
    // A save of the old path that was on its way is dropped when it comes
    // back, so a dirty buffer saves again at its new path.
    retargetUnder(oldPath: string, newPath: string) {
      const base = oldPath.replace(/\/+$/, '');
      for (const s of slots.values()) {
        const p = s.buf.path;
        if (p === null || !isUnder(p, base)) continue;
        // The same folder may be named in another Unicode form than the path.
        const rest = p.normalize('NFC').slice(base.normalize('NFC').length);
        const moved = rest === '' ? newPath : newPath.replace(/\/+$/, '') + rest;
        s.buf.path = moved;
        s.buf.gone = false;
        if (!isDirtyBuffer(s.buf)) continue;
        // The unsaved text's journal entry moves with it.
        journalWriteNow(moved, s.buf.content, s.buf.savedContent);
        journalClearNow(p);
        if (!s.buf.conflictPending) startAutosave(s);
      }
      changed();
    },
    disposeUnder(folderOrPath: string): number[] {
      const ids = bufferIdsWhere((b) => b.path !== null && isUnder(b.path, folderOrPath));
      for (const id of ids) {
        clearAllTimers(slots.get(id)!);
        slots.delete(id);
        for (const [tab, target] of aliases) if (target === id) aliases.delete(tab);
      }
      changed();
      return ids;
    },
    resetAll() {
      for (const s of slots.values()) clearAllTimers(s);
      slots.clear();
      aliases.clear();
      history.clear();
      defence.resetCounters();
      changed();
    },
  };
}
