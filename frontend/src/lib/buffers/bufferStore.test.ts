import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { conflictCopyPath, createBufferStore, type Notify } from './bufferStore';
import { fnv1a32 } from './hash';
import { TestDisk, hashOf } from './testDisk';

const P = '01_Projekte/Alpha/Alpha.md';

function setup(files: Record<string, string> = { [P]: 'one\n' }) {
  const disk = new TestDisk(files);
  const events: Array<{ name: string; detail: unknown }> = [];
  const toasts: Array<[string, string, unknown]> = [];
  const notify: Notify = (kind, key, params) => toasts.push([kind, key, params]);
  const log = { warn: vi.fn(), error: vi.fn() };
  const store = createBufferStore({
    api: disk,
    notify,
    emitUiEvent: (name, detail) => events.push({ name, detail }),
    log,
  });
  const open = (tab: number, path = P) => {
    const text = disk.files.get(path)!;
    store.forTab(tab).openFile(path, text, hashOf(text));
    return store.forTab(tab);
  };
  return { disk, events, toasts, log, store, open };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 9, 5, 7));
});
afterEach(() => vi.useRealTimers());

describe('autosave', () => {
  it('writes 800 ms after the last keystroke with the exact 64-bit hash, then shows saved for 500 ms', async () => {
    const { disk, store, open } = setup();
    const b = open(1);
    b.onChange('one\ntw');
    await vi.advanceTimersByTimeAsync(500);
    b.onChange('one\ntwo\n');
    await vi.advanceTimersByTimeAsync(799);
    expect(disk.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.writes).toEqual([{ path: P, content: 'one\ntwo\n', expectedHash: hashOf('one\n') }]);
    expect(typeof disk.writes[0].expectedHash).toBe('bigint');
    expect(b.status.kind).toBe('saved');
    expect(b.savedHash).toBe(hashOf('one\ntwo\n'));
    expect(disk.journal.get(P)).toEqual({ content: 'one\ntwo\n', savedHash: fnv1a32('one\ntwo\n') });
    await vi.advanceTimersByTimeAsync(500);
    expect(b.status.kind).toBe('idle');
    expect(store.anyTabDirty()).toBe(false);
  });

  it('steady typing is journaled 700 ms after its first unsaved key and saved 3 s after it, pauses or not', async () => {
    const { disk, open } = setup();
    const b = open(1);
    let text = 'one\n';
    // A key every 100 ms: never the 800 ms pause of the autosave.
    const typeFor = async (ms: number) => {
      for (let t = 0; t < ms; t += 100) {
        text += 'k';
        b.onChange(text);
        await vi.advanceTimersByTimeAsync(100);
      }
    };
    await typeFor(600);
    expect(disk.journal.has(P)).toBe(false);
    await typeFor(100);
    // The journal holds the text as it was at the deadline, not as it was at the first key.
    expect(disk.journal.get(P)).toEqual({ content: text, savedHash: fnv1a32('one\n') });
    const journaledAt700 = text;
    await typeFor(700);
    expect(disk.journal.get(P)?.content).toBe(journaledAt700 + 'kkkkkkk');
    expect(disk.writes).toEqual([]);
    await typeFor(1600);
    expect(disk.writes.map((w) => w.content)).toEqual(['one\n' + 'k'.repeat(30)]);
    // Keys after the save start the next deadlines.
    await typeFor(3000);
    expect(disk.writes).toHaveLength(2);
    expect(disk.journal.get(P)?.content.length).toBeGreaterThanOrEqual(text.length - 7);
  });

  it('typing back to the saved text before the pause writes nothing and clears the journal', async () => {
    const { disk, open } = setup();
    const b = open(1);
    b.onChange('one\nx');
    await vi.advanceTimersByTimeAsync(750);
    expect(disk.journal.get(P)?.content).toBe('one\nx');
    b.onChange('one\n');
    await vi.advanceTimersByTimeAsync(5000);
    expect(disk.writes).toEqual([]);
    expect(disk.journal.has(P)).toBe(false);
    expect(b.status.kind).toBe('idle');
  });

  it('sends no hash in simple save mode', async () => {
    const { disk, store, open } = setup();
    store.setSimpleSaveMode(true);
    open(1).onChange('two');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes[0].expectedHash).toBeNull();
  });

  it('keeps text typed during a write dirty and saves it next', async () => {
    const { disk, open } = setup();
    const b = open(1);
    disk.beforeWrite = (call) => {
      if (call.content === 'a') b.onChange('ab');
    };
    b.onChange('a');
    await vi.advanceTimersByTimeAsync(800);
    expect(b.status.kind).toBe('dirty');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(P)).toBe('ab');
    expect(b.isDirty).toBe(false);
  });
  it('a keystroke back to the old text while its write runs is saved again, and the journal keeps it until then', async () => {
    const { disk, open } = setup();
    const b = open(1);
    let release!: () => void;
    disk.beforeWrite = (call) => {
      if (call.content === 'one\nx') return new Promise<void>((r) => (release = r));
    };
    b.onChange('one\nx');
    await vi.advanceTimersByTimeAsync(800);
    expect(b.status.kind).toBe('saving');
    b.onChange('one\n');
    // Until the write is answered the disk may already hold the "x".
    await vi.advanceTimersByTimeAsync(700);
    expect(disk.journal.get(P)).toEqual({ content: 'one\n', savedHash: fnv1a32('one\nx') });
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.files.get(P)).toBe('one\nx');
    expect(b.status.kind).toBe('dirty');
    expect(disk.journal.get(P)?.content).toBe('one\n');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.map((w) => w.content)).toEqual(['one\nx', 'one\n']);
    expect(disk.files.get(P)).toBe('one\n');
    expect(b.isDirty).toBe(false);
    expect(disk.journal.get(P)).toEqual({ content: 'one\n', savedHash: fnv1a32('one\n') });
  });
});

describe('stale replies', () => {
  it.each([
    {
      name: 'disk already holds the buffer text: one confirm write without hash',
      outside: (t: string) => t,
      writes: [hashOf('one\n'), null],
    },
    {
      name: 'disk went back to an own earlier text: healed as an echo',
      outside: () => 'one\nA',
      writes: [hashOf('one\nA\n'), hashOf('one\nA')],
    },
  ])('$name', async ({ outside, writes }) => {
    const { disk, events, open } = setup();
    const b = open(1);
    if (writes[0] === hashOf('one\nA\n')) {
      for (const earlier of ['one\nA', 'one\nA\n']) {
        b.onChange(earlier);
        await vi.advanceTimersByTimeAsync(800);
      }
      disk.writes = [];
    }
    const text = 'one\nA\nB';
    b.onChange(text);
    disk.files.set(P, outside(text));
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.map((w) => w.expectedHash)).toEqual(writes);
    expect(disk.files.get(P)).toBe(text);
    expect(b.status.kind).toBe('saved');
    expect(b.savedHash).toBe(hashOf(text));
    expect(events).toEqual([]);
  });

  // Only a text the page wrote within the echo window is its own; a blank
  // file is someone rewriting the note in place, an older own text someone's
  // checkout: writing over either loses the other program's text.
  it.each([
    { name: 'the text the page only read', outside: 'one\n', after: 0 },
    { name: 'a blank file', outside: '', after: 0 },
    { name: 'an own text written longer ago than the echo window', outside: 'one\nA', after: 10_001 },
  ])('takes a stale disk holding $name for an outside change', async ({ outside, after }) => {
    const { disk, events, open } = setup();
    const b = open(1);
    b.onChange('one\nA');
    await vi.advanceTimersByTimeAsync(800);
    await vi.advanceTimersByTimeAsync(after);
    b.onChange('one\nA\nB');
    await vi.advanceTimersByTimeAsync(800);
    b.onChange('one\nA\nB\nC');
    disk.files.set(P, outside);
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(P)).toBe(outside);
    expect(b.conflictPending).toBe(true);
    expect(events).toEqual([{ name: 'nb:stale-save-conflict', detail: { path: P, externalContent: outside, externalHash: hashOf(outside) } }]);
  });

  it('breaks an own-echo livelock after three heal rounds with one unguarded write and a warning', async () => {
    const { disk, log, open } = setup();
    const b = open(1);
    b.onChange('v2');
    await vi.advanceTimersByTimeAsync(800);
    b.onChange('v3');
    await vi.advanceTimersByTimeAsync(800);
    disk.writes = [];
    // The folder keeps answering with the text of two saves ago.
    disk.beforeWrite = (call) =>
      call.expectedHash === null
        ? undefined
        : { path: P, bytesWritten: 0, contentHash: hashOf('v2'), stale: { externalContent: 'v2', externalHash: hashOf('v2') } };
    b.onChange('v4');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.map((w) => w.expectedHash)).toEqual([hashOf('v3'), hashOf('v2'), hashOf('v2'), hashOf('v2'), null]);
    expect(disk.files.get(P)).toBe('v4');
    expect(log.warn).toHaveBeenCalledWith(expect.stringContaining('cloud mount unstable for ' + P));
    expect(b.status.kind).toBe('saved');
  });

  it('hands a real outside edit to the conflict queue once and keeps retrying with backoff', async () => {
    const { disk, events, open } = setup();
    const b = open(1);
    b.onChange('mine');
    disk.files.set(P, 'theirs');
    await vi.advanceTimersByTimeAsync(800);
    expect(events).toEqual([{ name: 'nb:stale-save-conflict', detail: { path: P, externalContent: 'theirs', externalHash: hashOf('theirs') } }]);
    expect(b.conflictPending).toBe(true);
    expect(b.status.kind).toBe('dirty');
    expect(disk.journal.get(P)).toEqual({ content: 'mine', savedHash: fnv1a32('one\n') });
    const at = (n: number) => disk.writes.length === n;
    for (const wait of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) {
      const before = disk.writes.length;
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(at(before)).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(disk.writes.length).toBe(before + 1);
    }
    expect(events).toHaveLength(1);
    expect(disk.files.get(P)).toBe('theirs');
    // Fresh keystrokes do not write while the conflict is pending...
    b.onChange('mine 2');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.length).toBe(8);
    // ...but the retry finds the disk back at the expected state and saves.
    disk.files.set(P, 'one\n');
    await vi.advanceTimersByTimeAsync(30000);
    expect(disk.files.get(P)).toBe('mine 2');
    expect(b.conflictPending).toBe(false);
  });

  it('keep local writes over the version shown, and only over that one', async () => {
    const { disk, open } = setup();
    const b = open(1);
    b.onChange('mine');
    disk.files.set(P, 'theirs');
    await vi.advanceTimersByTimeAsync(800);
    disk.writes = [];
    // Another version landed after the dialog showed "theirs".
    disk.files.set(P, 'theirs, later');
    expect(await b.keepLocal(hashOf('theirs'))).toEqual({
      kind: 'stale',
      externalContent: 'theirs, later',
      externalHash: hashOf('theirs, later'),
    });
    expect(disk.files.get(P)).toBe('theirs, later');
    expect(b.conflictPending).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(disk.files.get(P)).toBe('theirs, later');

    disk.writes = [];
    expect(await b.keepLocal(hashOf('theirs, later'))).toEqual({ kind: 'written' });
    expect(disk.writes).toEqual([{ path: P, content: 'mine', expectedHash: hashOf('theirs, later') }]);
    expect(disk.files.get(P)).toBe('mine');
    expect(b.isDirty).toBe(false);
    expect(b.conflictPending).toBe(false);
  });
});

describe('lines written by the synchronisation while the user types', () => {
  const base = '# Week\n- [ ] Call Bob #phone ^id-a\n- [ ] Pay rent #home ^id-b\n';
  it.each([
    {
      name: 'a pulled title and a typed sentence both stay',
      sync: '# Week\n- [ ] Call Bob later #phone ^id-a\n- [ ] Pay rent #home ^id-b\n',
      typed: base + 'A sentence being typed',
      saved: '# Week\n- [ ] Call Bob later #phone ^id-a\n- [ ] Pay rent #home ^id-b\nA sentence being typed',
    },
    {
      name: 'a tick above the line being typed in',
      sync: '# Week\n- [x] Call Bob #phone ✅ 2026-12-16 ^id-a\n- [ ] Pay rent #home ^id-b\n',
      typed: '# Week and more\n- [ ] Call Bob #phone ^id-a\n- [ ] Pay rent #home ^id-b\n',
      saved: '# Week and more\n- [x] Call Bob #phone ✅ 2026-12-16 ^id-a\n- [ ] Pay rent #home ^id-b\n',
    },
    {
      name: 'captured lines appended while the user types at the end without a line break',
      sync: base + '- [ ] New #home ^id-c\n',
      typed: base + 'typing',
      saved: base + 'typing\n- [ ] New #home ^id-c\n',
    },
    {
      name: 'captured lines appended to a note that ended without a line break',
      sync: '# Week\nlast\n- [ ] New #home ^id-c\n',
      typed: '# Week\nlast line',
      saved: '# Week\nlast line\n- [ ] New #home ^id-c\n',
      start: '# Week\nlast',
    },
    {
      name: 'CR LF lines keep their ends',
      sync: 'a\r\n- [ ] T2 #x ^id-a\r\n',
      typed: 'a typed\r\n- [ ] T #x ^id-a\r\n',
      saved: 'a typed\r\n- [ ] T2 #x ^id-a\r\n',
      start: 'a\r\n- [ ] T #x ^id-a\r\n',
    },
  ])('$name', async ({ sync, typed, saved, start }) => {
    const { disk, events, open } = setup({ [P]: start ?? base });
    const b = open(1);
    b.onChange(typed);
    disk.files.set(P, sync);
    disk.syncWrites.set(P, sync);
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(P)).toBe(saved);
    expect(b.content).toBe(saved);
    expect(b.status.kind).toBe('saved');
    expect(b.savedHash).toBe(hashOf(saved));
    expect(events).toEqual([]);
  });

  it('asks as before when the same line changed on both sides, or the text is no sync write', async () => {
    for (const bySync of [true, false]) {
      const { disk, events, open } = setup({ [P]: base });
      const b = open(1);
      const sync = '# Week\n- [ ] Call Bob later #phone ^id-a\n- [ ] Pay rent #home ^id-b\n';
      b.onChange(bySync ? '# Week\n- [ ] Call Bobby #phone ^id-a\n- [ ] Pay rent #home ^id-b\n' : base + 'typed');
      disk.files.set(P, sync);
      if (bySync) disk.syncWrites.set(P, sync);
      await vi.advanceTimersByTimeAsync(800);
      expect(disk.files.get(P)).toBe(sync);
      expect(events.map((e) => e.name)).toEqual(['nb:stale-save-conflict']);
      expect(b.conflictPending).toBe(true);
    }
  });
});

describe('failures', () => {
  it('times out a write after 12 s, keeps the text and retries after 1 s', async () => {
    const { disk, open } = setup();
    const b = open(1);
    disk.hang = true;
    b.onChange('two');
    await vi.advanceTimersByTimeAsync(800 + 11999);
    expect(b.status.kind).toBe('saving');
    await vi.advanceTimersByTimeAsync(1);
    expect(b.status).toEqual({ kind: 'error', message: `timeout after 12000ms: writeFileContent ${P}`, attempt: 0 });
    expect(disk.journal.get(P)?.content).toBe('two');
    disk.hang = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(disk.files.get(P)).toBe('two');
    expect(b.status.kind).toBe('saved');
  });

  it('drops a reply that arrives after the tab moved to another note', async () => {
    const Q = 'Q.md';
    const { disk, open } = setup({ [P]: 'p', [Q]: 'q' });
    const b = open(1);
    let release!: () => void;
    disk.beforeWrite = () => new Promise<void>((r) => (release = r));
    b.onChange('p2');
    await vi.advanceTimersByTimeAsync(800);
    disk.beforeWrite = null;
    b.openFile(Q, 'q', hashOf('q'));
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.path).toBe(Q);
    expect(b.content).toBe('q');
    expect(b.savedHash).toBe(hashOf('q'));
    expect(b.status.kind).toBe('idle');
  });

  // The folder of an open note renamed by another program: no save brings
  // the old path back; the text waits in the journal until the buffer
  // follows the rename, then lands in the moved note.
  it('holds a save whose note went away until the buffer follows the rename', async () => {
    const moved = '01_Projekte/Beta/Alpha.md';
    const { disk, store, open } = setup();
    const b = open(1);
    b.onChange('one\nmine');
    disk.files.delete(P);
    disk.files.set(moved, 'one\n');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.map((w) => [w.path, w.expectedHash])).toEqual([[P, hashOf('one\n')]]);
    expect(disk.files.has(P)).toBe(false);
    expect(b.isDirty).toBe(true);
    expect(disk.journal.get(P)?.content).toBe('one\nmine');
    b.onChange('one\nmine too');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(disk.writes).toHaveLength(1);

    store.retargetUnder('01_Projekte/Alpha', '01_Projekte/Beta');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(moved)).toBe('one\nmine too');
    expect(disk.files.has(P)).toBe(false);
    expect(b.status.kind).toBe('saved');
    expect(disk.journal.has(P)).toBe(false);
    expect(disk.journal.get(moved)).toEqual({ content: 'one\nmine too', savedHash: fnv1a32('one\nmine too') });
  });
});

describe('parking and aliases', () => {
  it('saves a left buffer in the background', async () => {
    const Q = 'Q.md';
    const { disk, toasts, store, open } = setup({ [P]: 'p', [Q]: 'q' });
    const b = open(1);
    b.onChange('p edited');
    expect(b.parkIfDirty()).toBe(true);
    b.openFile(Q, 'q', hashOf('q'));
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.files.get(P)).toBe('p edited');
    expect(toasts).toEqual([]);
    expect(store.anyTabDirty()).toBe(false);
  });

  it('writes the left text to a conflict copy when the disk changed under it, so both texts survive', async () => {
    const Q = 'notes/Q.md';
    const { disk, toasts, store, open } = setup({ [P]: 'p', [Q]: 'q' });
    const b = open(1);
    b.onChange('p mine');
    disk.files.set(P, 'p theirs');
    b.parkIfDirty();
    b.openFile(Q, 'q', hashOf('q'));
    await vi.advanceTimersByTimeAsync(0);
    const copy = '01_Projekte/Alpha/Alpha (Konflikt 09-05-07).md';
    expect(disk.files.get(copy)).toBe('p mine');
    expect(disk.files.get(P)).toBe('p theirs');
    expect(disk.journal.has(P)).toBe(false);
    expect(toasts).toEqual([['error', 'toast.parkedConflictCopy', { file: 'Alpha (Konflikt 09-05-07).md' }]]);
    expect(store.anyTabDirty()).toBe(false);
  });

  it('shares one buffer between two tabs of a note and hands it over when the first closes', async () => {
    const { disk, open, store } = setup();
    const first = open(1);
    const second = open(2);
    first.onChange('shared');
    expect(second.content).toBe('shared');
    expect(second.isDirty).toBe(true);
    first.dispose();
    expect(second.content).toBe('shared');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(P)).toBe('shared');
    expect(store.forTab(1).path).toBeNull();
  });

  it('clears the journal of a clean buffer on dispose and keeps a dirty one for recovery', async () => {
    const { disk, open } = setup({ [P]: 'p', 'b.md': 'b' });
    const clean = open(1);
    const dirty = open(2, 'b.md');
    dirty.onChange('b unsaved');
    // Disposed before its copy was due: the copy is written at once.
    await vi.advanceTimersByTimeAsync(100);
    clean.dispose();
    dirty.dispose();
    await vi.advanceTimersByTimeAsync(5000);
    expect(disk.journalOps).toContain(`clear ${P}`);
    expect(disk.journal.get('b.md')?.content).toBe('b unsaved');
    expect(disk.writes).toEqual([]);
  });
});

describe('shutdown flush', () => {
  it('writes dirty buffers without a hash but leaves one held for a conflict alone', async () => {
    const { disk, open, store } = setup({ [P]: 'p', 'b.md': 'b', 'c.md': 'c' });
    const a = open(1);
    const b = open(2, 'b.md');
    open(3, 'c.md');
    a.onChange('a unsaved');
    b.onChange('b unsaved');
    disk.files.set('b.md', 'b outside');
    await vi.advanceTimersByTimeAsync(800);
    expect(b.conflictPending).toBe(true);
    disk.writes = [];
    a.onChange('a later');
    await store.forceSaveAllForShutdown();
    await store.clearJournalsForClean();
    expect(disk.writes).toEqual([{ path: P, content: 'a later', expectedHash: null }]);
    expect(disk.files.get('b.md')).toBe('b outside');
    expect(disk.journal.get('b.md')?.content).toBe('b unsaved');
    expect(disk.journalOps).toContain('clear c.md');
    expect(a.isDirty).toBe(false);
  });

  it('gives up on a back end that does not answer after 2.5 s', async () => {
    const { disk, open, store } = setup();
    open(1).onChange('x');
    disk.hang = true;
    const done = vi.fn();
    void store.forceSaveAllForShutdown().then(done);
    await vi.advanceTimersByTimeAsync(2499);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveBeenCalled();
    // The key came 0 ms before the quit, long before its copy was due: the
    // flush wrote the copy, since the write never answered.
    expect(disk.journal.get(P)).toEqual({ content: 'x', savedHash: fnv1a32('one\n') });
  });
});

describe('rolled-back files', () => {
  it('rewrites the latest own text when the folder rolls back, at most five times in ten minutes', async () => {
    const { disk, log, open, store } = setup();
    const b = open(1);
    b.onChange('old');
    await vi.advanceTimersByTimeAsync(800);
    b.onChange('new');
    await vi.advanceTimersByTimeAsync(800);
    for (let i = 0; i < 6; i++) {
      disk.files.set(P, 'old');
      await store.reassertPath(P);
    }
    expect(disk.files.get(P)).toBe('old');
    expect(log.warn).toHaveBeenCalledTimes(5);
    expect(log.warn).toHaveBeenCalledWith(expect.stringContaining(`anti-revert: „${P}"`));
    vi.advanceTimersByTime(10 * 60 * 1000 + 1);
    disk.files.set(P, 'new');
    for (const text of ['new 2', 'new 3']) {
      b.onChange(text);
      await vi.advanceTimersByTimeAsync(800);
    }
    disk.files.set(P, 'new 2');
    await store.reassertPath(P);
    expect(disk.files.get(P)).toBe('new 3');
  });

  // A revert to the text the note had when the page opened it (a version
  // control checkout, a sync client's "restore version") is the user's.
  it.each([
    ['written by another program', 'written by another program'],
    ['the text the page only read', 'one\n'],
    ['a text the page took over from outside', 'adopted'],
    ['a blank file', ''],
    ['an own text written longer ago than the echo window', 'own earlier'],
  ])('leaves a disk text alone that the page did not just write: %s', async (_name, outside) => {
    const { disk, log, open, store } = setup();
    const b = open(1);
    b.onChange('own earlier');
    await vi.advanceTimersByTimeAsync(800);
    await vi.advanceTimersByTimeAsync(10_001);
    b.acceptExternal('adopted', hashOf('adopted'));
    disk.files.set(P, 'adopted');
    b.onChange('new');
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.files.get(P)).toBe('new');
    disk.writes = [];
    disk.files.set(P, outside);
    await store.reassertPath(P);
    expect(disk.writes).toEqual([]);
    expect(disk.files.get(P)).toBe(outside);
    expect(log.warn).not.toHaveBeenCalled();
    expect(b.isStaleEcho(outside)).toBe(false);
  });

  it('leaves an outside edit alone that a clean tab adopts while the disk is read', async () => {
    const { disk, log, open, store } = setup();
    const b = open(1);
    b.onChange('new');
    await vi.advanceTimersByTimeAsync(800);
    disk.files.set(P, 'outside');
    const peek = disk.readFileContentPeek.bind(disk);
    disk.readFileContentPeek = async (path) => {
      const r = await peek(path);
      b.adoptExternalIfClean(r.content, r.contentHash);
      return r;
    };
    disk.writes = [];
    await store.reassertPath(P);
    expect(disk.writes).toEqual([]);
    expect(disk.files.get(P)).toBe('outside');
    expect(log.warn).not.toHaveBeenCalled();
  });

  it.each([
    ['disk back at an own text of a moment ago', 'older', 2000, 'mine'],
    ['disk back at an own text of five minutes ago', 'older', 5 * 60 * 1000, null],
    ['disk blank after an own write', '', 2000, null],
    ['disk back at the text the page only read', 'one\n', 2000, null],
    ['disk changed by someone else', 'theirs', 2000, null],
    ['disk equals the latest own write', 'mine', 2000, null],
  ])('defends the text on opening: %s', async (_name, diskText, after, expected) => {
    const { disk, open, store } = setup();
    const b = open(1);
    for (const text of ['older', 'mine']) {
      b.onChange(text);
      await vi.advanceTimersByTimeAsync(800);
    }
    vi.advanceTimersByTime(after);
    disk.files.set(P, diskText);
    expect(store.defendedContentFor(P, diskText)).toBe(expected);
  });

  it('shows a parked text that is still being saved', () => {
    const { open, store } = setup();
    const b = open(1);
    b.onChange('parked');
    b.parkIfDirty();
    expect(store.defendedContentFor(P, 'one\n')).toBe('parked');
  });
});

it.each([
  ['a/b/Note.md', undefined, 'a/b/Note (Konflikt 09-05-07).md'],
  ['a.b/Note', undefined, 'a.b/Note (Konflikt 09-05-07)'],
  ['x.tar.gz', undefined, 'x.tar (Konflikt 09-05-07).gz'],
  ['a/Note.md', 'Conflict', 'a/Note (Conflict 09-05-07).md'],
])('names the conflict copy of %s (%s)', (path, word, copy) => {
  expect(conflictCopyPath(path, new Date(2026, 0, 1, 9, 5, 7), word)).toBe(copy);
});

it('hashes with FNV-1a over UTF-16 units', () => {
  expect(fnv1a32('')).toBe(2166136261);
  expect(fnv1a32('a')).toBe(0xe40c292c);
  expect(fnv1a32('é😀')).toBe(fnv1a32('\u00e9\ud83d\ude00'));
});
