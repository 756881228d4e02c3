// @vitest-environment jsdom
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TreeNode, VaultChange } from '../api';
import { emitUiEvent } from '../api';
import { CommandError, FakeBridge } from '../testing/fakeBridge';
import { treeReplyOf } from '../testing/treeReply';
import { appInfoStore } from './appInfo';
import { contextsStore } from './contexts';
import { keyHintStore } from './keyHints';
import { areaAccentStore, areaMetadataStore, contextMetadataStore, taskOrderStore } from './metadata';
import { setToastSink } from '../shell/notify';
import { remindersSync } from './remindersSync';
import { settingsStore } from './settings';
import { treeStore } from './tree';
import { vaultStore } from './vault';
import { watcherStore } from './watcher';

let fake: FakeBridge;
const file = (path: string): TreeNode => ({ kind: 'file', path, name: path.split('/').pop()!, markdown: true, size: 1 });
const root: TreeNode = {
  kind: 'dir',
  path: '',
  name: '',
  children: [file('00_Inbox.md'), { kind: 'dir', path: 'notes', name: 'notes', children: [file('notes/a.md')] }],
};

beforeEach(() => {
  fake = new FakeBridge({ 'notes/a.md': 'A' }).install();
  fake.on('list_tree', () => treeReplyOf(root));
  treeStore.reset();
  settingsStore.reset();
});
afterEach(() => {
  watcherStore.stop();
  remindersSync.stop();
  keyHintStore.reset();
  vi.useRealTimers();
  vi.restoreAllMocks();
  fake.uninstall();
});

describe('vaultStore', () => {
  it.each([
    ['no last vault', null, undefined, { status: 'idle' }],
    ['a last vault that opens', '/v', () => ({ root: '/v' }), { status: 'open', info: { root: '/v' } }],
    [
      'a last vault that is gone',
      '/gone',
      () => {
        throw new CommandError('vault path does not exist: /gone');
      },
      { status: 'error', message: 'vault path does not exist: /gone' },
    ],
  ])('restore with %s', async (_n, last, open, expected) => {
    fake.on('get_last_vault', () => last);
    if (open) fake.on('open_vault', open);
    await vaultStore.restore();
    expect(get(vaultStore)).toEqual(expected);
  });

  it('a cancelled folder choice changes nothing', async () => {
    vaultStore.close();
    fake.on('pick_vault_dir', () => null);
    await vaultStore.pickAndOpen();
    expect(get(vaultStore)).toEqual({ status: 'idle' });
    expect(fake.callsOf('open_vault')).toEqual([]);
  });
});

describe('treeStore', () => {
  it('lists the tree again only for structural changes', async () => {
    vi.useFakeTimers();
    await treeStore.refresh();
    vi.advanceTimersByTime(1000);
    const lists = () => fake.callsOf('list_tree').length;
    await treeStore.refreshIfStructural([{ path: 'notes/a.md', kind: 'upsert' }]);
    expect(lists()).toBe(1);
    await treeStore.refreshIfStructural([{ path: 'notes/b.md', kind: 'upsert' }]);
    expect(lists()).toBe(2);
    vi.advanceTimersByTime(1000);
    await treeStore.refreshIfStructural([{ path: 'notes/a.md', kind: 'remove' }]);
    expect(lists()).toBe(3);
  });

  it('drops a watcher refresh within 600 ms of a manual one, and keeps a tree it cannot replace', async () => {
    vi.useFakeTimers();
    await treeStore.refresh();
    vi.advanceTimersByTime(599);
    await treeStore.refresh({ fromWatcher: true });
    expect(fake.callsOf('list_tree')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.on('list_tree', () => {
      throw new CommandError('index busy');
    });
    await treeStore.refresh({ fromWatcher: true });
    expect(get(treeStore)).toEqual({ status: 'ready', root, revalidating: false });
    expect(warn).toHaveBeenCalledWith('[treeStore] revalidation failed, keeping prior tree', 'index busy');
    treeStore.reset();
    await treeStore.refresh();
    expect(get(treeStore)).toEqual({ status: 'error', message: 'index busy' });
  });
});

describe('watcherStore', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    fake
      .on('count_open_tasks', () => 0)
      .on('context_counts', () => [])
      .on('tasks_for_file', () => [])
      .on('count_tasks_for_today', () => 0);
  });

  const change = (path: string, kind: VaultChange['kind'] = 'upsert'): VaultChange => ({ path, kind });

  it('flushes a steady stream every 2500 ms and a burst 350 ms after its last event', () => {
    const batches: VaultChange[][] = [];
    const stop = watcherStore.lastBatch.subscribe((b) => b.length && batches.push(b));
    watcherStore.start();
    for (let i = 0; i < 30; i++) {
      fake.emit('vault:files-changed', [change(`n${i}.txt`)]);
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(349 - 100);
    expect(batches.map((b) => b.length)).toEqual([26]);
    vi.advanceTimersByTime(1);
    expect(batches.map((b) => b.length)).toEqual([26, 4]);
    stop();
  });

  it('reloads counters for notes, reasserts upserted notes once, reads no note itself and feeds conflicts', async () => {
    const reasserted: string[] = [];
    const conflicts: string[] = [];
    watcherStore.setHooks({ reassertPath: (p) => reasserted.push(p), queueConflict: (c) => conflicts.push(c.path) });
    watcherStore.start();
    watcherStore.start();
    await treeStore.refresh();
    fake.files.set('notes/a.md', 'A changed');
    fake.emit('vault:files-changed', [change('notes/a.md'), change('notes/a.md'), change('pic.PNG')]);
    vi.advanceTimersByTime(350);
    await vi.runOnlyPendingTimersAsync();
    expect(reasserted).toEqual(['notes/a.md']);
    expect(fake.callsOf('count_open_tasks')).toHaveLength(1);
    // Reading a note moves the back end's conflict baseline: only a view
    // that shows the note may do it.
    expect(fake.callsOf('read_file_content')).toEqual([]);
    fake.emit('vault:file-conflict', { path: 'x.md', externalContent: 'x', externalHash: 2n ** 63n });
    emitUiEvent('nb:stale-save-conflict', { path: 'y.md', externalContent: 'y', externalHash: 2n ** 64n - 1n });
    expect(conflicts).toEqual(['x.md', 'y.md']);
    watcherStore.stop();
    fake.emit('vault:files-changed', [change('later.md')]);
    vi.advanceTimersByTime(5000);
    expect(get(watcherStore.lastBatch).map((c) => c.path)).not.toContain('later.md');
  });
});

describe('contextsStore', () => {
  it('runs its four queries and counts the open inbox tasks', async () => {
    fake.on('get_ui_settings', () => ({ inboxPath: 'In.md', archivePath: 'Old' }));
    await settingsStore.refresh();
    fake
      .on('count_open_tasks', () => 7)
      .on('context_counts', () => [{ tag: 'work', open: 2, total: 3 }])
      .on('tasks_for_file', () => [{ done: false }, { done: true }, { done: false }])
      .on('count_tasks_for_today', () => 4);
    await contextsStore.refresh();
    expect(get(contextsStore)).toEqual({
      status: 'ready',
      openTotal: 7,
      inboxOpenCount: 2,
      perTag: [{ tag: 'work', open: 2, total: 3 }],
      todayCount: 4,
      revalidating: false,
    });
    expect(fake.callsOf('context_counts')[0].excludeFiles).toEqual(['In.md']);
    expect(fake.callsOf('count_tasks_for_today')[0].excludePrefix).toBe('Old');
  });
});

describe('metadata mirrors', () => {
  it('keep their state when a command fails; the task order keeps its local change', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.on('get_context_metadata', () => ({ version: 1, tags: { work: { emoji: '💼', order: 0 } } }));
    await contextMetadataStore.refresh();
    expect(contextMetadataStore.emojiFor('Work')).toBe('💼');
    await contextMetadataStore.setEmoji('work', '🛠');
    expect(contextMetadataStore.emojiFor('work')).toBe('💼');
    expect(warn.mock.calls[0][0]).toBe('contextMetadataStore: setEmoji failed');
    await taskOrderStore.setOrder('inbox', [9223372036854775809n, 2]);
    expect(taskOrderStore.orderFor('inbox')).toEqual([9223372036854775809n, 2]);
    await taskOrderStore.setOrder('inbox', []);
    expect(get(taskOrderStore).lists).toEqual({});
  });

  it('give every area dot a colour the page can paint, stored or by default', async () => {
    fake.on('get_area_metadata', () => ({
      version: 1,
      areas: { work: { color: 'steel' }, home: { color: 'sage' }, garden: { color: '#A3B5C7' }, odd: { color: 'nonsense' } },
    }));
    await areaMetadataStore.refresh();
    const accent = get(areaAccentStore);
    expect(['Work', 'home', 'garden', 'odd', 'Gesundheit', 'Elsewhere'].map((area) => [area, accent(area)])).toEqual([
      ['Work', 'var(--area-steel)'],
      ['home', 'var(--accent-sage)'],
      ['garden', '#a3b5c7'],
      ['odd', 'var(--text-tertiary)'],
      ['Gesundheit', 'var(--accent-sage)'],
      ['Elsewhere', 'var(--text-tertiary)'],
    ]);
  });
});

describe('remindersSync', () => {
  beforeEach(() => vi.useFakeTimers());

  it('does nothing until started, syncs 1500 ms after starting, and a newer token starts a run', async () => {
    let token = 5;
    fake.on('reminders_change_token', () => token).on('reminders_sync_now', () => ({ created: 1 }));
    vi.advanceTimersByTime(60_000);
    expect(fake.calls).toEqual([]);
    await remindersSync.start();
    await vi.advanceTimersByTimeAsync(1499);
    expect(fake.callsOf('reminders_sync_now')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('reminders_sync_now')).toHaveLength(1);
    expect(get(remindersSync.lastResult)).toEqual({ created: 1 });
    await vi.advanceTimersByTimeAsync(20_000 + 1500);
    expect(fake.callsOf('reminders_sync_now')).toHaveLength(1);
    token = 6;
    await vi.advanceTimersByTimeAsync(20_000 + 1500);
    expect(fake.callsOf('reminders_sync_now')).toHaveLength(2);
  });

  it('never runs twice at once: a change during a run asks for one more run', async () => {
    const finish: (() => void)[] = [];
    fake.on('reminders_change_token', () => 0).on('reminders_sync_now', () => new Promise<null>((r) => finish.push(() => r(null))));
    await remindersSync.start();
    await vi.advanceTimersByTimeAsync(1500);
    expect(finish).toHaveLength(1);
    fake.emit('vault:files-changed', []);
    await vi.advanceTimersByTimeAsync(1500);
    expect(finish).toHaveLength(1);
    finish[0]();
    await vi.advanceTimersByTimeAsync(1500);
    expect(finish).toHaveLength(2);
    finish[1]();
    await vi.advanceTimersByTimeAsync(0);
  });

  it("shows an automatic run's error once as a toast, in the page's words, until a run goes through", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const toasts: string[] = [];
    setToastSink((kind, text) => toasts.push(`${kind}: ${text}`));
    const replies: Array<() => unknown> = [
      () => {
        throw new CommandError('Eingang nicht lesbar: Permission denied');
      },
      () => {
        throw new CommandError('Eingang nicht lesbar: Permission denied');
      },
      () => ({ created: 0 }),
      () => {
        throw new CommandError('Eingang nicht lesbar: Permission denied');
      },
    ];
    fake.on('reminders_change_token', () => 0).on('reminders_sync_now', () => replies.shift()!());
    await remindersSync.start();
    for (let run = 0; run < 4; run++) {
      await vi.advanceTimersByTimeAsync(1500);
      fake.emit('vault:files-changed', []);
    }
    const shown = 'error: Reminders sync failed: Inbox not readable: Permission denied';
    expect(toasts).toEqual([shown, shown]);
    expect(get(remindersSync.lastAt)).not.toBeNull();
    remindersSync.resetForTest();
  });

  it('keeps a failed run as its last error', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.on('reminders_sync_now', () => {
      throw new CommandError('auth:denied');
    });
    await remindersSync.syncNow();
    expect(get(remindersSync.lastError)).toBe('auth:denied');
  });
});

describe('keyHintStore', () => {
  it('shows hints after the modifier is held 200 ms, and any other key hides them', () => {
    vi.useFakeTimers();
    keyHintStore.onKeydown({ key: 'Control' });
    vi.advanceTimersByTime(199);
    expect(get(keyHintStore.cmdHeld)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(get(keyHintStore.cmdHeld)).toBe(true);
    keyHintStore.onKeydown({ key: 'Alt' });
    vi.advanceTimersByTime(200);
    expect(get(keyHintStore.ctrlHeld)).toBe(true);
    keyHintStore.onKeyup({ key: 'Alt' });
    expect(get(keyHintStore.ctrlHeld)).toBe(false);
    keyHintStore.onKeydown({ key: 'k' });
    expect(get(keyHintStore.cmdHeld)).toBe(false);
    keyHintStore.onKeydown({ key: 'Control' });
    keyHintStore.onKeyup({ key: 'Control' });
    vi.advanceTimersByTime(500);
    expect(get(keyHintStore.cmdHeld)).toBe(false);
  });
});

describe('appInfoStore', () => {
  it('answers the product name before loading and loads once', async () => {
    expect(get(appInfoStore.name)).toBe('Nimbra');
    expect(get(appInfoStore.version)).toBe('');
    fake.on('app_info', () => ({ name: 'Nimbra', version: '0.8.33', data_dir: '/d' }));
    await Promise.all([appInfoStore.load(), appInfoStore.load()]);
    expect(get(appInfoStore.version)).toBe('0.8.33');
    expect(fake.callsOf('app_info')).toHaveLength(1);
  });
});
