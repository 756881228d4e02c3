import { describe, expect, it, vi } from 'vitest';
import type { VaultChange } from '../api';
import { TaskListController, type TaskListConfig, type TaskListEnv } from './taskListController.svelte';
import { DEFAULT_PATHS, type ToastRequest } from './taskActions';
import { loadFileTasks, taskKey, type TaskRow } from './pageTask';
import { trailingBlockId } from './lineGrammar';
import type { TaskField } from './taskField.svelte';

// A vault of notes in memory whose index is the notes' checkbox lines; writes
// are guarded by hash as the back end guards them.
function fakeVault(initial: Record<string, string>) {
  const files = new Map(Object.entries(initial));
  const hashes = new Map<string, bigint>();
  let counter = 2n ** 63n;
  const bump = (p: string) => hashes.set(p, counter++);
  for (const p of files.keys()) bump(p);
  const trash = new Map<string, { file: string; raw: string }>();
  const log: string[] = [];
  let batchHandler: ((c: VaultChange[]) => void) | null = null;
  const changed = (path: string) => batchHandler?.([{ path, kind: 'upsert' }]);

  const rows = (file: string): TaskRow[] =>
    (files.get(file) ?? '').split('\n').flatMap((piece, i) => {
      const raw = piece.replace(/\r$/, '');
      const m = /^\s*- \[( |x)\] (.*)$/.exec(raw);
      if (!m) return [];
      return [
        {
          id: i + 1,
          file,
          line: i + 1,
          block_id: trailingBlockId(raw),
          text: m[2].replace(/ \^id-\S+$/, ''),
          done: m[1] === 'x',
          due: null,
          prio: null,
          project: null,
          area: null,
          has_today_marker: false,
          raw,
          done_date: null,
          visible_from: null,
        },
      ];
    });

  const toasts: ToastRequest[] = [];
  const order = new Map<string, string[]>();
  const env: TaskListEnv = {
    api: {
      async readFileWithHash(path) {
        log.push(`read ${path}`);
        return { content: files.get(path)!, contentHash: hashes.get(path)! };
      },
      async writeFileContent(path, content, expectedHash) {
        log.push(`write ${path}`);
        if (files.has(path) && expectedHash !== null && expectedHash !== hashes.get(path)) {
          return {
            path,
            bytesWritten: 0,
            contentHash: hashes.get(path)!,
            stale: { externalContent: files.get(path)!, externalHash: hashes.get(path)! },
          };
        }
        files.set(path, content);
        bump(path);
        changed(path);
        return { path, bytesWritten: content.length, contentHash: hashes.get(path)! };
      },
      pathExists: async (path) => files.has(path),
      async moveTaskLine(source, line, expectedRaw, target, appendedLine) {
        log.push(`move ${source}:${line} -> ${target}: ${appendedLine}`);
      },
      async deleteTaskToTrash(file, line, expectedRaw) {
        const pieces = files.get(file)!.split('\n');
        if (pieces[line - 1].replace(/\r$/, '') !== expectedRaw) {
          throw `NB_STALE_LINE: line ${line} in ${file} changed since it was listed`;
        }
        const [raw] = pieces.splice(line - 1, 1);
        files.set(file, pieces.join('\n'));
        bump(file);
        const id = `t${trash.size + 1}`;
        trash.set(id, { file, raw });
        log.push(`trash ${file}:${line}`);
        changed(file);
        return { id };
      },
      async restoreFromTrash(id) {
        const entry = trash.get(id)!;
        const text = files.get(entry.file) ?? '';
        files.set(entry.file, text + (text === '' || text.endsWith('\n') ? '' : '\n') + entry.raw + '\n');
        bump(entry.file);
        trash.delete(id);
        return { kind: 'task' };
      },
      tasksForFile: async (file) => rows(file),
      tasksForToday: async () => [],
      tasksForTag: async () => [],
      tagsForTasks: async () => [],
    },
    toasts: { push: (t) => toasts.push(t) },
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    paths: () => DEFAULT_PATHS,
    locale: () => 'en',
    activeProjects: () => [
      { area: 'Home', name: 'Garden_Shed', tasksPath: 'P/Home/Garden_Shed/Garden_Shed-Tasks.md', folderPath: 'P/Home/Garden_Shed' },
    ],
    contextTags: () => [],
    orderFor: (key) => order.get(key) ?? [],
    setOrder: (key, ids) => order.set(key, ids),
    openEditor: () => {},
    onVaultBatch: (h) => {
      batchHandler = h;
      return () => (batchHandler = null);
    },
    onVaultSynced: () => () => {},
    listLoaded: () => {},
    onCaptureRequest: () => () => {},
  };
  // Another program edits a note.
  const outside = (path: string, content: string) => {
    files.set(path, content);
    bump(path);
  };
  return { env, files, toasts, order, log, outside, changed };
}

type Vault = ReturnType<typeof fakeVault>;

const NOTE = 'n.md';

async function listOf(vault: ReturnType<typeof fakeVault>, over: Partial<TaskListConfig> = {}) {
  const load = vi.fn(() => loadFileTasks(vault.env.api, NOTE));
  const c = new TaskListController(vault.env, {
    load,
    watcherShouldReload: (changes) => changes.some((ch) => ch.path === NOTE),
    listKey: () => 'inbox',
    ...over,
  });
  await c.loadTasks();
  return { c, load };
}

describe('loading around the start', () => {
  it("loads a list shown before the start's rescan again once it has run, and one shown after it only once", async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n' });
    let synced = false;
    const waiting: (() => void)[] = [];
    v.env.onVaultSynced = (handler) => {
      if (synced) handler();
      else waiting.push(handler);
      return () => {};
    };
    const settle = () => new Promise((r) => setTimeout(r, 0));
    const list = (over: Partial<TaskListConfig> = {}) => {
      const load = vi.fn(() => loadFileTasks(v.env.api, NOTE));
      const c = new TaskListController(v.env, { load, watcherShouldReload: () => false, ...over });
      c.attach();
      return load;
    };

    const early = list();
    await settle();
    expect(early).toHaveBeenCalledTimes(1);
    synced = true;
    for (const w of waiting) w();
    await settle();
    expect(early).toHaveBeenCalledTimes(2);

    const late = list();
    await settle();
    expect(late).toHaveBeenCalledTimes(1);
    // A list that loads on its own trigger and has not yet: loaded once for the start.
    const waitingForItsTag = list({ loadOnMount: false });
    await settle();
    expect(waitingForItsTag).toHaveBeenCalledTimes(1);
  });
});

describe('rows and their tags', () => {
  // The tags query answers only when the test lets it.
  function heldTags(v: ReturnType<typeof fakeVault>, tags: Record<number, string[]>) {
    const pending: (() => void)[] = [];
    v.env.api.tagsForTasks = (ids) =>
      new Promise((resolve) =>
        pending.push(() => resolve(ids.flatMap((id) => (tags[Number(id)] ?? []).map((tag) => [id, tag] as [number, string])))),
      );
    return () => pending.splice(0).forEach((answer) => answer());
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const tagsOf = (c: TaskListController) => c.tasks.map((t) => `${t.text}:${t.tags.join(',')}`);

  it('draws a new list before its tags come and adds them after; a shown list keeps its tags until both replies have come', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n- [ ] b\n' });
    const answerTags = heldTags(v, { 1: ['home'], 2: ['work'] });
    const c = new TaskListController(v.env, {
      load: (rowsFirst) => loadFileTasks(v.env.api, NOTE, rowsFirst),
      watcherShouldReload: () => true,
      listKey: () => 'inbox',
    });
    const first = c.loadTasks();
    await settle();
    expect(tagsOf(c)).toEqual(['a:', 'b:']);
    expect(c.loading).toBe(true);
    answerTags();
    await first;
    expect(tagsOf(c)).toEqual(['a:home', 'b:work']);
    expect(c.loading).toBe(false);

    v.outside(NOTE, '- [ ] a\n- [ ] b\n- [ ] c\n');
    const reload = c.loadTasks();
    await settle();
    expect(tagsOf(c)).toEqual(['a:home', 'b:work']);
    answerTags();
    await reload;
    expect(tagsOf(c)).toEqual(['a:home', 'b:work', 'c:']);
  });

  it('keeps a row ticked between its drawing and its tags, and drops the rows of a load overtaken by a newer one', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n' });
    const answerTags = heldTags(v, { 1: ['home'] });
    const c = new TaskListController(v.env, {
      load: (rowsFirst) => loadFileTasks(v.env.api, NOTE, rowsFirst),
      watcherShouldReload: () => true,
      listKey: () => 'inbox',
    });
    const first = c.loadTasks();
    await settle();
    c.tasks = c.tasks.map((t) => ({ ...t, done: true }));
    answerTags();
    await first;
    expect(c.tasks.map((t) => [t.done, t.tags])).toEqual([[true, ['home']]]);

    // A list emptied, then loaded twice: the first load's rows, come late, never show.
    c.tasks = [];
    const real = v.env.api.tasksForFile;
    let releaseOlder = () => {};
    v.env.api.tasksForFile = (file) => {
      v.env.api.tasksForFile = real;
      const rows = real(file);
      return new Promise((resolve) => (releaseOlder = () => resolve(rows)));
    };
    const older = c.loadTasks();
    v.outside(NOTE, '- [ ] z\n');
    const newer = c.loadTasks();
    await settle();
    expect(tagsOf(c)).toEqual(['z:']);
    releaseOlder();
    await settle();
    expect(tagsOf(c)).toEqual(['z:']);
    answerTags();
    await Promise.all([older, newer]);
    expect(tagsOf(c)).toEqual(['z:home']);
  });
});

describe('bulk actions', () => {
  it('completes the others and reports the one whose line changed', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n- [ ] b\n- [ ] c\n' });
    const { c } = await listOf(v);
    c.selection.click(c.tasks[0], { toggle: true });
    c.selection.click(c.tasks[2], { extend: true });
    expect(c.selection.keys).toEqual(['n.md:1', 'n.md:2', 'n.md:3']);
    // Line 2 is edited elsewhere; its neighbours keep their line numbers.
    v.outside(NOTE, '- [ ] a\n- [ ] b edited\n- [ ] c\n');
    await c.bulk.complete();
    expect(v.files.get(NOTE)).toMatch(/^- \[x\] a ✅ \S+\n- \[ \] b edited\n- \[x\] c ✅ \S+\n$/);
    expect(v.toasts.map((t) => t.message)).toEqual(['toast.staleList', 'bulk.toast.completed {"count":2}']);
    expect(c.selection.keys).toEqual([]);
  });

  it('trashes bottom-up and its Undo brings the lines back in order', async () => {
    const v = fakeVault({ [NOTE]: '# N\n- [ ] one\n- [ ] two\n- [ ] three\n' });
    const { c } = await listOf(v);
    c.selection.keys = ['n.md:2', 'n.md:4'];
    await c.bulk.trash();
    expect(v.log.filter((l) => l.startsWith('trash'))).toEqual(['trash n.md:4', 'trash n.md:2']);
    expect(v.files.get(NOTE)).toBe('# N\n- [ ] two\n');
    const toast = v.toasts.at(-1)!;
    expect(toast.message).toBe('bulk.toast.trashed {"count":2}');
    toast.action!.run();
    await vi.waitFor(() => expect(v.files.get(NOTE)).toBe('# N\n- [ ] two\n- [ ] one\n- [ ] three\n'));
  });
});

describe('selection across reloads', () => {
  it('drops a selected key once another task stands at its line', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] keep ^id-aaaaa\n- [ ] b\n- [ ] c\n' });
    const { c } = await listOf(v);
    c.selection.keys = ['n.md:1', 'n.md:2', 'n.md:3'];
    v.outside(NOTE, '- [ ] keep ^id-aaaaa\n- [ ] new\n- [ ] b\n- [ ] c\n');
    await c.loadTasks();
    expect(c.selection.keys).toEqual(['n.md:1']);
    await c.bulk.trash();
    expect(v.files.get(NOTE)).toBe('- [ ] new\n- [ ] b\n- [ ] c\n');
  });
});

describe('manual order', () => {
  it('mints ids, saves the order and reloads once, without stale toasts', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n- [ ] b ^id-bbbbb\n- [ ] c\n' });
    const { c, load } = await listOf(v, { sortBy: () => 'manual' });
    load.mockClear();
    c.order.begin(c.tasks[2]);
    await c.order.drop(2, 0);
    const lines = v.files.get(NOTE)!.split('\n');
    expect(lines[0]).toMatch(/^- \[ \] a \^id-[0-9a-f]{10}$/);
    expect(lines[2]).toMatch(/^- \[ \] c \^id-[0-9a-f]{10}$/);
    const idOf = (l: string) => l.slice(l.indexOf('^') + 1);
    expect(v.order.get('inbox')).toEqual([idOf(lines[2]), idOf(lines[0]), 'id-bbbbb']);
    expect(load).toHaveBeenCalledTimes(1);
    expect(v.toasts).toEqual([]);
    expect(c.flatTasks.map((t) => t.text)).toEqual(['c', 'a', 'b']);
    // The list's lines are current: a follow-up edit finds them as listed.
    await c.toggleDone(c.flatTasks[0]);
    expect(v.toasts).toEqual([]);
  });

  it('leaves a task whose line changed out of the order', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a ^id-aaaaa\n- [ ] b\n' });
    const { c } = await listOf(v, { sortBy: () => 'manual' });
    v.outside(NOTE, '- [ ] a ^id-aaaaa\n- [ ] b changed\n');
    await c.order.drop(1, 0);
    expect(v.order.get('inbox')).toEqual(['id-aaaaa']);
    expect(v.toasts.map((t) => t.message)).toEqual(['toast.staleList']);
  });

  it('writes nothing for a drop on the same place', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n- [ ] b\n' });
    const { c } = await listOf(v, { sortBy: () => 'manual' });
    await c.order.drop(0, 1);
    await c.order.drop(1, 1);
    expect(v.log.some((l) => l.startsWith('write'))).toBe(false);
    expect(v.order.size).toBe(0);
  });
});

describe('watcher batches', () => {
  it('reload the list only when it shows the note and nothing is being edited', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n', 'other.md': '' });
    const { c, load } = await listOf(v);
    const detach = c.attach();
    load.mockClear();
    v.changed('other.md');
    expect(load).toHaveBeenCalledTimes(0);
    c.edit.start(c.tasks[0]);
    v.changed(NOTE);
    expect(load).toHaveBeenCalledTimes(0);
    c.edit.cancel();
    v.changed(NOTE);
    expect(load).toHaveBeenCalledTimes(1);
    detach();
  });
});

describe('editing in place', () => {
  it('writes the edit text back in the index order of its tokens', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] old ^id-aaaaa\r\n' });
    const { c } = await listOf(v);
    c.edit.start(c.tasks[0]);
    expect(c.edit.key).toBe(taskKey(c.tasks[0]));
    c.edit.field.text = '  new   text ';
    await c.edit.commit();
    expect(v.files.get(NOTE)).toBe('- [ ] new text ^id-aaaaa\r\n');
    expect(c.edit.key).toBeNull();
  });

  it('holds an edit with "@" back until Enter, then moves the task with its new text', async () => {
    vi.useFakeTimers();
    const v = fakeVault({ [NOTE]: '- [ ] Call ^id-aaaaa\n' });
    const { c } = await listOf(v);
    c.edit.start(c.tasks[0]);
    c.edit.field.input('Call about delivery @Garden_Shed', 10);
    await vi.advanceTimersByTimeAsync(1000);
    expect(v.log.some((l) => l.startsWith('write'))).toBe(false);
    await c.edit.commit();
    expect(v.log.filter((l) => l.startsWith('move'))).toEqual([
      'move n.md:1 -> P/Home/Garden_Shed/Garden_Shed-Tasks.md: - [ ] Call about delivery ^id-aaaaa',
    ]);
    expect(v.toasts.map((t) => t.message)).toEqual(['mention.movedToProject {"project":"Garden Shed"}']);
    vi.useRealTimers();
  });

  it('keeps what the timer saved when the edit is cancelled', async () => {
    vi.useFakeTimers();
    const v = fakeVault({ [NOTE]: '- [ ] old\n' });
    const { c } = await listOf(v);
    c.edit.start(c.tasks[0]);
    c.edit.field.input('saved', 5);
    await vi.advanceTimersByTimeAsync(300);
    c.edit.field.input('saved and more', 14);
    c.edit.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(v.files.get(NOTE)).toBe('- [ ] saved\n');
    vi.useRealTimers();
  });

  it.each([
    ['a date chosen', 'pick', '- [ ] Call #calls 📅 2026-12-18 ^id-aaaaa\n'],
    ['the picker closed', 'close', '- [ ] Call #calls 📅 2026-12-01 ^id-aaaaa\n'],
  ])('ends a date edit from the menu with %s: the row is a row again', async (_, how, line) => {
    const v = fakeVault({ [NOTE]: '- [ ] Call #calls 📅 2026-12-01 ^id-aaaaa\n' });
    const { c } = await listOf(v);
    c.menus.open(c.tasks[0], { x: 10, y: 10 });
    c.menus.setDate('due');
    expect(c.edit.field.mention?.trigger).toBe('/');
    if (how === 'pick') c.edit.applyMention('2026-12-18');
    else c.edit.closeMention();
    expect(c.edit.key).toBeNull();
    await vi.waitFor(() => expect(v.files.get(NOTE)).toBe(line));
  });

  it('never writes an empty edit', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] keep\n' });
    const { c } = await listOf(v);
    c.edit.start(c.tasks[0]);
    c.edit.field.text = '   ';
    await c.edit.commit();
    expect(v.files.get(NOTE)).toBe('- [ ] keep\n');
  });
});

describe('inline add', () => {
  it('appends the capture with the list tags it lacks, and restores it when the write fails', async () => {
    const v = fakeVault({ [NOTE]: '' });
    const { c } = await listOf(v, { inlineAddTarget: () => NOTE, inlineAddTags: () => ['home'] });
    const add = c.inlineAdd!;
    add.field.text = 'Fix door #HOME';
    await add.commit();
    expect(v.files.get(NOTE)).toMatch(/^- \[ \] Fix door #HOME \^id-[0-9a-f]{10}\n$/);
    add.field.text = 'Fix door';
    await add.commit();
    expect(v.files.get(NOTE)!.split('\n')[1]).toMatch(/^- \[ \] Fix door #home \^id-[0-9a-f]{10}$/);

    v.env.api.writeFileContent = async () => {
      throw 'disk full';
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    add.field.text = 'lost?';
    await add.commit();
    expect(add.field.text).toBe('lost?');
    expect(v.toasts.at(-1)!.message).toBe('toast.taskWriteFailed');
  });
});

describe('the field of the edit and of the inline add', () => {
  // One field of each kind on a note with one task, shown by a view that
  // records where the field asked for the focus.
  async function fieldOf(kind: 'edit' | 'add') {
    const v = fakeVault({ [NOTE]: '- [ ] Call\n' });
    const { c } = await listOf(v, { inlineAddTarget: () => NOTE });
    const field = kind === 'edit' ? c.edit.field : c.inlineAdd!.field;
    const view = { focus: vi.fn(), blur: vi.fn() };
    field.attach(view);
    if (kind === 'edit') c.edit.start(c.tasks[0]);
    await Promise.resolve();
    return { v, c, field, view };
  }
  const typed = (field: TaskField, text: string) => field.input(text, text.length);

  type Shown = Awaited<ReturnType<typeof fieldOf>>;
  const writes = (v: Vault) => v.log.filter((l) => l.startsWith('write'));
  it.each([
    [
      'edit',
      'Enter writes the text',
      'Call back',
      'Enter',
      true,
      async ({ v }: Shown) => {
        await vi.waitFor(() => expect(v.files.get(NOTE)).toBe('- [ ] Call back\n'));
      },
    ],
    [
      'add',
      'Enter writes the text',
      'Fix door',
      'Enter',
      true,
      async ({ v }: Shown) => {
        await vi.waitFor(() => expect(v.files.get(NOTE)).toMatch(/\n- \[ \] Fix door \^id-/));
      },
    ],
    [
      'edit',
      'Enter while a picker is open is the picker’s',
      'Call #ho',
      'Enter',
      false,
      async ({ c }: Shown) => {
        expect(c.edit.key).toBe(taskKey(c.tasks[0]));
      },
    ],
    [
      'add',
      'Tab while a picker is open is the picker’s',
      'Fix #ho',
      'Tab',
      false,
      async ({ field }: Shown) => {
        expect(field.text).toBe('Fix #ho');
      },
    ],
    [
      'edit',
      'Escape ends the edit, and the pending save with it',
      'Call back',
      'Escape',
      true,
      async ({ v, c }: Shown) => {
        expect(c.edit.key).toBeNull();
        await vi.advanceTimersByTimeAsync(1000);
        expect(writes(v)).toEqual([]);
      },
    ],
    [
      'add',
      'Escape clears the field and leaves it',
      'Fix door',
      'Escape',
      true,
      async ({ v, field, view }: Shown) => {
        expect(field.text).toBe('');
        expect(view.blur).toHaveBeenCalled();
        expect(writes(v)).toEqual([]);
      },
    ],
  ] as const)('%s: %s', async (kind, _, text, key, taken, then) => {
    vi.useFakeTimers();
    const shown = await fieldOf(kind);
    typed(shown.field, text);
    expect(shown.field.key(key, { start: text.length, end: text.length })).toBe(taken);
    await then(shown);
    vi.useRealTimers();
  });

  it('deletes a capture token whole on Backspace in the inline add only', async () => {
    for (const [kind, after] of [
      ['add', 'Fix '],
      ['edit', 'Fix #home'],
    ] as const) {
      const { field, view } = await fieldOf(kind);
      typed(field, 'Fix #home');
      expect(field.key('Backspace', { start: 9, end: 9 }), kind).toBe(kind === 'add');
      expect(field.text, kind).toBe(after);
      if (kind === 'add') {
        expect(field.key('Backspace', { start: 0, end: 4 })).toBe(false);
        await Promise.resolve();
        expect(view.focus).toHaveBeenLastCalledWith(4);
      }
    }
  });

  it('focuses the field where its caret goes: the edit at the end, a trigger and a pick after them', async () => {
    const { c, field, view } = await fieldOf('edit');
    expect(view.focus).toHaveBeenLastCalledWith(4);
    field.insertTrigger('#', 'due', true);
    expect([field.text, field.fromIcon, field.mention?.trigger]).toEqual(['Call #', true, '#']);
    c.edit.applyMention('home');
    await Promise.resolve();
    expect([field.text, field.fromIcon, field.mention]).toEqual(['Call #home', false, null]);
    expect(view.focus).toHaveBeenLastCalledWith(10);

    const add = c.inlineAdd!;
    const addView = { focus: vi.fn(), blur: vi.fn() };
    add.field.attach(addView);
    typed(add.field, 'Fix /');
    add.applyMention('2026-12-18');
    await Promise.resolve();
    expect(add.field.text).toBe('Fix 📅 2026-12-18');
    expect(addView.focus).toHaveBeenLastCalledWith(17);
  });

  it('keeps a picker closed without a pick closed until its trigger is gone', async () => {
    const { field } = await fieldOf('add');
    typed(field, 'Fix #ho');
    field.closeMention();
    expect(field.mention).toBeNull();
    typed(field, 'Fix #hom');
    expect(field.mention).toBeNull();
    typed(field, 'Fix ');
    typed(field, 'Fix #');
    expect(field.mention?.trigger).toBe('#');
  });

  it('warns of a visible-from date after the due date, and goes back to due dates', async () => {
    const { v, field, c } = await fieldOf('add');
    typed(field, 'Fix 📅 2026-12-01');
    field.insertTrigger('/', 'defer', true);
    c.inlineAdd!.applyMention('2026-12-20');
    expect(v.toasts.map((t) => t.message)).toEqual(['toast.deferAfterDue']);
    expect(field.dateKind).toBe('due');
  });

  it('gives each field its own date kind', async () => {
    const { c } = await fieldOf('edit');
    c.edit.field.insertTrigger('/', 'defer', true);
    expect(c.inlineAdd!.field.dateKind).toBe('due');
  });
});

describe('the menus of a list', () => {
  it('opens the bulk menu on a row of the selection, the task menu elsewhere, and Escape keeps a selection under a menu', async () => {
    const v = fakeVault({ [NOTE]: '- [ ] a\n- [ ] b\n- [ ] c\n' });
    const { c } = await listOf(v);
    c.selection.click(c.tasks[0], { toggle: true });
    c.selection.click(c.tasks[1], { toggle: true });
    c.menus.open(c.tasks[1], { x: 5, y: 6 });
    expect([c.bulk.menu, c.menus.taskMenu]).toEqual([{ x: 5, y: 6 }, null]);
    c.escape();
    expect(c.selection.keys).toEqual(['n.md:1', 'n.md:2']);
    c.bulk.closeMenu();
    c.menus.open(c.tasks[2], { x: 1, y: 2 });
    expect(c.selection.keys).toEqual([]);
    expect(c.menus.taskMenu?.task.text).toBe('c');
    c.menus.close();
    c.selection.click(c.tasks[0], { toggle: true });
    c.escape();
    expect(c.selection.keys).toEqual([]);
  });
});
