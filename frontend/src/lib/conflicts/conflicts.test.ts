import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBufferStore } from '../buffers/bufferStore';
import { TestDisk, hashOf } from '../buffers/testDisk';
import { createConflictQueue } from './conflictQueue';
import { conflictDiff } from './lineDiff';
import { createRecovery } from './recovery';
import { get } from 'svelte/store';

const P = 'Notes/a.md';

function setup() {
  const disk = new TestDisk({ [P]: 'base\n', 'b.md': 'b' });
  const open = new Set<number>([1, 2, 3]);
  const activated: number[] = [];
  const events: unknown[] = [];
  const buffers = createBufferStore({
    api: disk,
    notify: () => {},
    emitUiEvent: (_n, d) => events.push(d),
    onConflictCleared: (id) => queue.dropConflictForTab(id),
    log: { warn: () => {}, error: () => {} },
  });
  const queue = createConflictQueue({
    buffers,
    api: disk,
    activateTab: (id) => activated.push(id),
    tabExists: (id) => open.has(id),
  });
  const edit = (tab: number, path: string, text: string) => {
    const t = disk.files.get(path)!;
    const b = buffers.forTab(tab);
    b.openFile(path, t, hashOf(t));
    b.onChange(text);
    return b;
  };
  return { disk, open, activated, events, buffers, queue, edit };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('conflict routing', () => {
  it('ignores a conflict for a clean buffer', async () => {
    const { disk, buffers, queue } = setup();
    buffers.forTab(1).openFile(P, 'base\n', hashOf('base\n'));
    disk.files.set(P, 'outside');
    await queue.report({ path: P, externalContent: 'outside', externalHash: hashOf('outside') });
    await vi.advanceTimersByTimeAsync(2000);
    expect(queue.conflict).toBeNull();
  });

  it('queues a real outside edit only after the second look, and activates its tab', async () => {
    const { disk, queue, edit, activated } = setup();
    const b = edit(2, P, 'mine');
    disk.files.set(P, 'theirs');
    await queue.report({ path: P, externalContent: 'stale report', externalHash: 1n });
    expect(queue.conflict).toBeNull();
    await vi.advanceTimersByTimeAsync(999);
    expect(queue.conflict).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(queue.conflict).toEqual({ tabId: 2, payload: { path: P, externalContent: 'theirs', externalHash: hashOf('theirs') } });
    expect(activated).toEqual([2]);
    expect(b.conflictPending).toBe(true);
    // Held: the autosave does not write over the outside text.
    await vi.advanceTimersByTimeAsync(5000);
    expect(disk.files.get(P)).toBe('theirs');
  });

  it.each([
    ['the disk now holds the buffer text: accepted silently', 'mine', false],
    ['the disk holds an own earlier text: saving resumes', 'base\n', true],
  ])('%s', async (_n, later, writesMine) => {
    const { disk, queue, edit } = setup();
    const b = edit(1, P, 'mine');
    disk.files.set(P, 'theirs');
    await queue.report({ path: P, externalContent: 'theirs', externalHash: hashOf('theirs') });
    disk.files.set(P, later);
    await vi.advanceTimersByTimeAsync(1000);
    expect(queue.conflict).toBeNull();
    expect(b.conflictPending).toBe(false);
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(P)).toBe(writesMine ? 'mine' : later);
    expect(b.isDirty).toBe(false);
  });

  it('shows several tabs one after another and skips closed tabs', async () => {
    const { disk, open, queue, edit, activated } = setup();
    edit(1, P, 'mine');
    edit(2, 'b.md', 'b mine');
    disk.files.set(P, 'theirs');
    disk.files.set('b.md', 'b theirs');
    await queue.report({ path: P, externalContent: 'theirs', externalHash: hashOf('theirs') });
    await queue.report({ path: 'b.md', externalContent: 'b theirs', externalHash: hashOf('b theirs') });
    await vi.advanceTimersByTimeAsync(1000);
    expect(queue.entries.map((e) => e.tabId)).toEqual([1, 2]);
    open.delete(2);
    queue.dismissConflict();
    expect(queue.conflict).toBeNull();
    expect(activated).toEqual([1]);
  });

  it('keep local writes the buffer text and the queue moves on', async () => {
    const { disk, queue, edit, buffers } = setup();
    edit(1, P, 'mine');
    disk.files.set(P, 'theirs');
    await queue.report({ path: P, externalContent: 'theirs', externalHash: hashOf('theirs') });
    await vi.advanceTimersByTimeAsync(1000);
    await buffers.forTab(1).keepLocal(queue.conflict!.payload.externalHash!);
    queue.dismissConflict();
    expect(disk.files.get(P)).toBe('mine');
    expect(queue.conflict).toBeNull();
  });

  it('accept external takes the disk text and hash', async () => {
    const { disk, queue, edit, buffers } = setup();
    edit(1, P, 'mine');
    disk.files.set(P, 'theirs');
    await queue.report({ path: P, externalContent: 'theirs', externalHash: hashOf('theirs') });
    await vi.advanceTimersByTimeAsync(1000);
    const c = queue.conflict!;
    buffers.forTab(1).acceptExternal(c.payload.externalContent, c.payload.externalHash);
    queue.dismissConflict();
    const b = buffers.forTab(1);
    expect([b.content, b.savedHash, b.isDirty]).toEqual(['theirs', hashOf('theirs'), false]);
    b.onChange('theirs + mine');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(P)).toBe('theirs + mine');
  });

  it('a stale save whose retry finds the disk restored never reaches the dialog', async () => {
    const { disk, queue, edit, events } = setup();
    edit(1, P, 'mine');
    disk.files.set(P, 'theirs');
    await vi.advanceTimersByTimeAsync(800);
    expect(events).toHaveLength(1);
    await queue.report(events[0] as { path: string; externalContent: string; externalHash: bigint });
    disk.files.set(P, 'base\n');
    await vi.advanceTimersByTimeAsync(1000);
    expect(disk.files.get(P)).toBe('mine');
    expect(queue.conflict).toBeNull();
  });
});

describe('line difference', () => {
  it('counts added and removed lines and pairs a replaced chunk side by side', () => {
    const { summary, rows } = conflictDiff('a\nb\nc\nd\n', 'a\nB\nB2\nc\n');
    expect(summary).toEqual({ added: 2, removed: 2 });
    expect(rows).toEqual([
      { kind: 'same', local: 'a', disk: 'a' },
      { kind: 'changed', local: 'b', disk: 'B' },
      { kind: 'changed', local: null, disk: 'B2' },
      { kind: 'same', local: 'c', disk: 'c' },
      { kind: 'removed', local: 'd', disk: null },
    ]);
  });

  it('keeps CRLF texts line for line', () => {
    expect(conflictDiff('x\r\ny\r\n', 'x\r\ny\r\nz\r\n').summary).toEqual({ added: 1, removed: 0 });
  });
});

describe('recovery', () => {
  it('restores to a copy, discards, and keeps entries for later', async () => {
    const api = {
      journalRecover: vi.fn(async (p: string, label: string | null) => p.replace('.md', ` (${label}).md`)),
      journalClear: vi.fn(async () => null),
    };
    const success = vi.fn();
    const failure = vi.fn();
    const refreshTree = vi.fn();
    const r = createRecovery({ api, success, failure, refreshTree, copyLabel: () => 'Recovered' });
    const entry = (relPath: string) => ({ relPath, updatedAtMs: 1, diskExists: true, chars: 3 });
    r.offer([entry('a/x.md'), entry('y.md'), entry('w.md'), entry('z.md')]);
    await r.onRecover('a/x.md');
    expect(api.journalRecover).toHaveBeenCalledWith('a/x.md', 'Recovered');
    expect(success).toHaveBeenCalledWith('recovery.restored', { file: 'x (Recovered).md' });
    expect(refreshTree).toHaveBeenCalled();
    api.journalRecover.mockRejectedValueOnce('kein Vault offen');
    await r.onRecover('y.md');
    expect(failure).toHaveBeenCalledWith('kein Vault offen');
    // A discard is the user's: it removes the entry whichever program wrote it.
    await r.onDiscard('w.md');
    expect(api.journalClear).toHaveBeenCalledWith('w.md', true);
    expect(get(r).map((e) => e.relPath)).toEqual(['z.md']);
    r.onClose();
    expect(api.journalClear).toHaveBeenCalledTimes(1);
    expect(get(r)).toEqual([]);
  });
});
