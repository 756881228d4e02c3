import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTabStore, navigateLink, type TabApi } from './tabStore';
import { requestCloseTab } from './closeTab';
import { orphanedTabs } from './orphans';
import type { ViewDescriptor } from './views';
import { tabLabel } from './labels';

function setup(exists: (p: string) => boolean | Promise<boolean> = () => true) {
  const api = {
    setPinnedTabs: vi.fn<TabApi['setPinnedTabs']>(async () => null),
    setLastActiveView: vi.fn<TabApi['setLastActiveView']>(async () => null),
    pathExists: vi.fn(async (p: string) => exists(p)),
  };
  const toasts: string[] = [];
  const log = { warn: vi.fn() };
  const tabs = createTabStore({ api, notify: (kind, key) => toasts.push(`${kind}:${key}`), log });
  const views = () => tabs.tabs.map((t) => (t.pinned ? '*' : '') + label(t.view));
  return { api, toasts, log, tabs, views };
}

function label(v: ViewDescriptor): string {
  switch (v.type) {
    case 'context':
      return '#' + v.tag;
    case 'editor':
      return 'e:' + v.filePath;
    case 'project':
      return 'p:' + v.folderPath;
    case 'orphan':
      return 'orphan(' + label(v.oldView) + ')';
    default:
      return v.type;
  }
}

const ed = (filePath: string): ViewDescriptor => ({ type: 'editor', filePath });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('opening and closing', () => {
  it('starts with one Today tab', () => {
    const { tabs, views } = setup();
    expect(views()).toEqual(['today']);
    expect(tabs.activeTabId).toBe(1);
  });

  it('hints at 20 tabs each time the count reaches it and refuses the 51st', () => {
    const { tabs, toasts } = setup();
    for (let i = 2; i <= 20; i++) tabs.openInNewTab(ed(`n${i}.md`));
    expect(toasts).toEqual(['info:toast.tabLimitSoft']);
    tabs.closeTab(tabs.activeTabId);
    tabs.openInNewTab(ed('again.md'));
    expect(toasts).toEqual(['info:toast.tabLimitSoft', 'info:toast.tabLimitSoft']);
    for (let i = 21; i <= 50; i++) tabs.openInNewTab(ed(`m${i}.md`));
    expect(tabs.tabs).toHaveLength(50);
    const before = JSON.stringify(tabs.tabs);
    const active = tabs.activeTabId;
    expect(tabs.openInNewTab(ed('too-many.md'))).toBe(active);
    expect(JSON.stringify(tabs.tabs)).toBe(before);
    expect(toasts.at(-1)).toBe('error:toast.tabLimitHard');
  });

  it.each([
    ['the only tab leaves a fresh Today tab', [], 0, ['today'], 'today'],
    ['the active last tab activates the new last tab', ['a', 'b'], 2, ['today', 'e:a'], 'e:a'],
    ['the active middle tab activates the tab that moved in', ['a', 'b'], 1, ['today', 'e:b'], 'e:b'],
  ])('closing %s', (_n, extra, closeIndex, after, activeAfter) => {
    const { tabs, views } = setup();
    let at = tabs.activeTabId;
    for (const f of extra) {
      tabs.setActiveTab(at);
      at = tabs.openInNewTab(ed(f));
    }
    const id = tabs.tabs[closeIndex].id;
    tabs.setActiveTab(id);
    tabs.closeTab(id);
    expect(views()).toEqual(after);
    expect(label(tabs.activeView)).toBe(activeAfter);
  });

  it('reopens closed tabs newest first with their pin, at most ten', () => {
    const { tabs, views } = setup();
    const p = tabs.openInNewTab({ type: 'inbox' }, { pinned: true });
    tabs.closeTab(p);
    for (let i = 0; i < 11; i++) tabs.closeTab(tabs.openInNewTab(ed(`c${i}.md`)));
    expect(tabs.closedStackSize).toBe(10);
    tabs.reopenLastClosed();
    expect(label(tabs.activeView)).toBe('e:c10.md');
    for (let i = 0; i < 9; i++) tabs.reopenLastClosed();
    expect(tabs.reopenLastClosed()).toBeNull();
    // The pinned inbox and c0 fell off the bottom of the stack.
    expect([...views()].sort()).toEqual(['today', ...Array.from({ length: 10 }, (_, i) => `e:c${i + 1}.md`)].sort());
  });
});

describe('navigation', () => {
  it('opens from a pinned tab in a new tab after the pinned block and leaves the pinned view alone', () => {
    const { tabs, views } = setup();
    tabs.pinTab(1);
    tabs.openInNewTab({ type: 'inbox' }, { pinned: true });
    tabs.setActiveTab(1);
    tabs.openEditorFromList('a.md', 7);
    expect(views()).toEqual(['*today', '*inbox', 'e:a.md']);
    expect(tabs.activeEditorTargetLine).toBe(7);
    tabs.setActiveTab(1);
    tabs.setActiveView({ type: 'single-actions' });
    expect(views()).toEqual(['*today', '*inbox', 'single-actions', 'e:a.md']);
  });

  it('a chat tab, pinned or not, changes its conversation in place; a given id is no history step', () => {
    const { tabs, views, api } = setup();
    tabs.setActiveView({ type: 'ki-chat' });
    tabs.pinTab(1);
    tabs.assignChatId(1, 'chat-1');
    tabs.openChat(1, 'chat-2');
    tabs.openChat(1);
    tabs.assignChatId(1, 'chat-3');
    // Only while the tab still shows a new chat.
    tabs.assignChatId(1, 'chat-4');
    expect(views()).toEqual(['*ki-chat']);
    expect(tabs.activeView).toEqual({ type: 'ki-chat', conversationId: 'chat-3' });
    expect(tabs.navigateBack()).toBe(true);
    expect(tabs.activeView).toEqual({ type: 'ki-chat', conversationId: 'chat-2' });
    expect(tabs.navigateBack()).toBe(true);
    expect(tabs.activeView).toEqual({ type: 'ki-chat', conversationId: 'chat-1' });
    vi.runAllTimers();
    expect(api.setPinnedTabs).toHaveBeenLastCalledWith([{ view: { type: 'ki-chat', conversationId: 'chat-1' } }], 0);
    // A tab that shows something else by now is left alone.
    tabs.setActiveView({ type: 'inbox' });
    tabs.openChat(2, 'chat-9');
    tabs.assignChatId(2, 'chat-9');
    expect(tabs.tabById(2)?.view).toEqual({ type: 'inbox' });
  });

  it('remembers the list a note was opened from and returns to it', () => {
    const { tabs } = setup();
    tabs.setActiveView({ type: 'context', tag: 'büro' });
    tabs.openEditorFromList('a.md', 3);
    expect(tabs.activePreviousRoute).toEqual({ type: 'context', tag: 'büro' });
    expect(tabs.returnFromProject()).toBe(false);
    expect(tabs.returnFromEditor()).toBe(true);
    expect(tabs.activeView).toEqual({ type: 'context', tag: 'büro' });
    tabs.openEditorFromTree('b.md');
    expect(tabs.activePreviousRoute).toBeNull();
  });

  it('walks back and forward through the history of a tab, at most 50 back', () => {
    const { tabs } = setup();
    for (let i = 0; i < 60; i++) tabs.setActiveView(ed(`h${i}.md`));
    tabs.setActiveView(ed('h59.md'));
    let steps = 0;
    while (tabs.navigateBack()) steps++;
    expect(steps).toBe(50);
    expect(tabs.activeView).toEqual(ed('h9.md'));
    expect(tabs.navigateForward()).toBe(true);
    expect(tabs.activeView).toEqual(ed('h10.md'));
    tabs.setActiveView({ type: 'inbox' });
    expect(tabs.canGoForward).toBe(false);
  });

  it('treats two Unicode forms of a path as one tab', () => {
    const { tabs } = setup();
    const id = tabs.openInNewTab(ed('Bu\u0308ro.md'));
    tabs.setActiveTab(1);
    expect(tabs.activateMatchingTab(ed('B\u00fcro.md'))).toBe(true);
    expect(tabs.activeTabId).toBe(id);
  });

  it('link navigation activates a matching tab, opens a new one with Ctrl, else replaces the view', () => {
    const { tabs, views } = setup();
    navigateLink(tabs, { type: 'inbox' }, false);
    navigateLink(tabs, { type: 'today' }, true);
    navigateLink(tabs, { type: 'inbox' }, false);
    expect(views()).toEqual(['inbox', 'today']);
    expect(tabs.activeView.type).toBe('inbox');
  });

  it.each([
    [1, 'a'],
    [3, 'c'],
    [8, 'h'],
    [9, 'l'],
    [0, 'b'],
    [10, 'b'],
  ])('position %i activates %s among twelve tabs', (n, expected) => {
    const { tabs } = setup();
    tabs.setActiveView(ed('a'));
    for (const f of 'bcdefghijkl') {
      tabs.setActiveTab(tabs.tabs[tabs.tabs.length - 1].id);
      tabs.openInNewTab(ed(f));
    }
    tabs.setActiveTab(tabs.tabs[1].id);
    tabs.setActiveTabByPosition(n);
    expect(tabs.activeView).toEqual(ed(expected));
  });

  it('cycles with wrap-around', () => {
    const { tabs } = setup();
    tabs.openInNewTab({ type: 'inbox' });
    tabs.cycleActiveTab('next');
    expect(tabs.activeView.type).toBe('today');
    tabs.cycleActiveTab('prev');
    expect(tabs.activeView.type).toBe('inbox');
  });
});

describe('moving and pinning', () => {
  function four() {
    const s = setup();
    const { tabs } = s;
    tabs.setActiveView(ed('a'));
    tabs.pinTab(1);
    tabs.openInNewTab(ed('b'), { pinned: true });
    tabs.openInNewTab(ed('c'));
    tabs.setActiveTab(tabs.tabs[2].id);
    tabs.openInNewTab(ed('d'));
    return s;
  }

  it.each([
    ['an unpinned tab dragged before the last pinned tab gets pinned', 'e:c', 1, true, ['*e:a', '*e:c', '*e:b', 'e:d']],
    ['a pinned tab dragged behind the pinned block gets unpinned', 'e:a', 3, true, ['*e:b', 'e:c', 'e:a', 'e:d']],
    ['without force an unpinned tab stops at the pinned border', 'e:d', 0, false, ['*e:a', '*e:b', 'e:d', 'e:c']],
    ['without force a pinned tab stays in the pinned block', 'e:a', 4, false, ['*e:b', '*e:a', 'e:c', 'e:d']],
    ['a drop on its own place changes nothing', 'e:c', 3, true, ['*e:a', '*e:b', 'e:c', 'e:d']],
  ])('%s', (_n, which, to, force, after) => {
    const { tabs, views } = four();
    const id = tabs.tabs.find((t) => label(t.view) === which)!.id;
    tabs.moveTab(id, to, { force });
    expect(views()).toEqual(after);
  });

  it('pins to the end of the pinned block and unpins to the start of the rest', () => {
    const { tabs, views } = four();
    tabs.pinTab(tabs.tabs[3].id);
    expect(views()).toEqual(['*e:a', '*e:b', '*e:d', 'e:c']);
    tabs.unpinTab(tabs.tabs[0].id);
    expect(views()).toEqual(['*e:b', '*e:d', 'e:a', 'e:c']);
  });
});

describe('persistence', () => {
  it('stores the pinned tabs and the active view 200 ms after the last change', async () => {
    const { api, tabs } = setup();
    tabs.setActiveView({ type: 'inbox' });
    tabs.pinTab(1);
    tabs.openInNewTab(ed('a.md'));
    await vi.advanceTimersByTimeAsync(199);
    expect(api.setPinnedTabs).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.setPinnedTabs).toHaveBeenCalledTimes(1);
    expect(api.setPinnedTabs).toHaveBeenCalledWith([{ view: { type: 'inbox' } }], 0);
    expect(api.setLastActiveView).toHaveBeenCalledWith(ed('a.md'));
  });

  it('logs a failed save and tries again with the next change', async () => {
    const { api, log, tabs } = setup();
    api.setPinnedTabs.mockRejectedValueOnce('disk full');
    tabs.setActiveView({ type: 'inbox' });
    await vi.advanceTimersByTimeAsync(200);
    expect(log.warn).toHaveBeenCalledWith('tabStore: persist failed', 'disk full');
    tabs.setActiveView({ type: 'today' });
    await vi.advanceTimersByTimeAsync(200);
    expect(api.setPinnedTabs).toHaveBeenCalledTimes(2);
  });

  it('restores pinned tabs, the active index and the last view', async () => {
    const { tabs, views, toasts } = setup();
    await tabs.initFromSettings(
      [{ view: { type: 'inbox' } }, { view: { type: 'projects-active', mode: 'liste' } }, { view: { type: 'bogus' } }, 'x'],
      1.7,
      ed('Notes/a.md'),
    );
    expect(views()).toEqual(['*inbox', '*projects-active', '*today', 'e:Notes/a.md']);
    expect(tabs.tabs[1].view).toEqual({ type: 'projects-active', mode: 'spalten' });
    expect(tabs.activeView).toEqual(ed('Notes/a.md'));
    expect(tabs.tabs.map((t) => t.id)).toEqual([1, 2, 3, 4]);
    expect(toasts).toEqual([]);
  });

  it.each([
    ['a note that is gone', () => false, ['info:session.lastViewUnavailable'], 'inbox'],
    ['a failed check counts as existing', () => Promise.reject('io'), [], 'e:gone.md'],
  ])('a last view of %s', async (_n, exists, toasts, active) => {
    const s = setup(exists as () => boolean);
    await s.tabs.initFromSettings([{ view: { type: 'inbox' } }], 0, ed('gone.md'));
    expect(s.toasts).toEqual(toasts);
    expect(label(s.tabs.activeView)).toBe(active);
  });

  it('activates a pinned tab that matches the last view', async () => {
    const { tabs, views } = setup();
    await tabs.initFromSettings([{ view: { type: 'inbox' } }, { view: { type: 'today' } }], 0, { type: 'today' });
    expect(views()).toEqual(['*inbox', '*today']);
    expect(tabs.activeTabId).toBe(2);
  });
});

describe('renames and orphans', () => {
  it('moves project, note and editor tabs along with a renamed folder', () => {
    const { tabs } = setup();
    tabs.setActiveView({ type: 'project', folderPath: '01_Projekte/Alt' });
    tabs.openInNewTab(ed('01_Projekte/Alt/Notiz.md'));
    tabs.openInNewTab({ type: 'note', filePath: '01_Projekte/Alt/x.md', projectFolderPath: '01_Projekte/Alt' });
    tabs.openInNewTab(ed('01_Projekte/Alter/y.md'));
    tabs.rewriteProjectFolder('01_Projekte/Alt', '01_Projekte/Neu');
    expect(tabs.tabs.map((t) => t.view)).toEqual([
      { type: 'project', folderPath: '01_Projekte/Neu' },
      ed('01_Projekte/Neu/Notiz.md'),
      { type: 'note', filePath: '01_Projekte/Neu/x.md', projectFolderPath: '01_Projekte/Neu' },
      ed('01_Projekte/Alter/y.md'),
    ]);
  });

  it('moves context tabs, pinned ones included, to a renamed tag and stores them again', async () => {
    const { api, tabs, views } = setup();
    tabs.setActiveView({ type: 'context', tag: 'Office' });
    tabs.pinTab(tabs.activeTabId);
    tabs.openInNewTab({ type: 'context', tag: 'office-hours' });
    tabs.openInNewTab({ type: 'context', tag: 'office' });
    await vi.advanceTimersByTimeAsync(200);
    api.setPinnedTabs.mockClear();
    tabs.rewriteContextTag('office', 'work');
    expect(views()).toEqual(['*#work', '#office-hours', '#work']);
    await vi.advanceTimersByTimeAsync(200);
    expect(api.setPinnedTabs).toHaveBeenCalledWith([{ view: { type: 'context', tag: 'work' } }], 0);
  });

  it.each([
    ['an editor whose file was removed', ed('a/b.md'), 'a/b.md', true],
    ['an editor below a removed folder', ed('a/b.md'), 'a', true],
    ['a project whose main note was removed', { type: 'project', folderPath: 'P/Web' }, 'P/Web/Web.md', true],
    ['a project whose other note was removed', { type: 'project', folderPath: 'P/Web' }, 'P/Web/x.md', false],
    ['a note whose project folder was removed', { type: 'note', filePath: 'P/W/n.md', projectFolderPath: 'P/W' }, 'P/W', true],
    ['an editor of a similarly named file', ed('a/bc.md'), 'a/b', false],
  ] as Array<[string, ViewDescriptor, string, boolean]>)('orphans %s: %s', (_n, view, removed, orphan) => {
    const { tabs } = setup();
    tabs.setActiveView(view);
    const ids = orphanedTabs(tabs.tabs, [
      { path: removed, kind: 'remove' },
      { path: 'other.md', kind: 'upsert' },
    ]);
    expect(ids).toEqual(orphan ? [1] : []);
  });

  it('an orphan is never persisted and keeps the old view', async () => {
    const { api, tabs } = setup();
    tabs.setActiveView(ed('x.md'));
    tabs.pinTab(1);
    tabs.markOrphan(1);
    expect(tabs.activeView).toEqual({ type: 'orphan', oldView: ed('x.md'), reason: 'deleted' });
    await vi.advanceTimersByTimeAsync(200);
    expect(api.setPinnedTabs).toHaveBeenLastCalledWith([], 0);
    expect(api.setLastActiveView).toHaveBeenLastCalledWith(null);
  });
});

describe('requestCloseTab', () => {
  interface BufferCase {
    dirty?: boolean;
    conflict?: boolean;
    flush?: () => Promise<void>;
    status?: string;
  }
  function closing(buffer: BufferCase, queued = false) {
    const s = setup();
    const id = s.tabs.openInNewTab(ed('a.md'));
    const handle = {
      isDirty: buffer.dirty ?? false,
      conflictPending: buffer.conflict ?? false,
      status: { kind: buffer.status ?? 'idle' },
      flushIfDirty: vi.fn(buffer.flush ?? (async () => {})),
      dispose: vi.fn(),
    };
    const deps = {
      tabs: s.tabs,
      buffers: { forTab: () => handle },
      hasQueuedConflict: () => queued,
      notify: (kind: 'error' | 'info', key: string) => s.toasts.push(`${kind}:${key}`),
    };
    return { ...s, id, handle, close: () => requestCloseTab(deps, id) };
  }

  it.each([
    ['a clean tab closes', {}, false, true, []],
    ['a dirty tab saves first, then closes', { dirty: true }, false, true, []],
    ['a pending conflict keeps it open', { dirty: true, conflict: true }, false, false, ['info:toast.resolveConflictFirst']],
    ['a queued conflict keeps it open', { dirty: true }, true, false, ['info:toast.resolveConflictFirst']],
    ['a failed save keeps it open', { dirty: true, status: 'error' }, false, false, ['error:toast.saveFailedCloseAborted']],
    ['a throwing save keeps it open', { dirty: true, flush: () => Promise.reject('x') }, false, false, ['error:toast.saveFailedCloseAborted']],
  ] as Array<[string, BufferCase, boolean, boolean, string[]]>)('%s', async (_n, buffer, queued, closed, toasts) => {
    const s = closing(buffer, queued);
    expect(await s.close()).toBe(closed);
    expect(s.toasts).toEqual(toasts);
    expect(s.tabs.tabById(s.id) === undefined).toBe(closed);
    expect(s.handle.dispose).toHaveBeenCalledTimes(closed ? 1 : 0);
    if (buffer.dirty && !buffer.conflict && !queued) expect(s.handle.flushIfDirty).toHaveBeenCalled();
  });
});

describe('tab labels', () => {
  const t = (key: string, v?: Record<string, string>) => (v ? `${key}(${Object.values(v).join(',')})` : key);
  it.each([
    [{ type: 'context', tag: 'büro' }, 'tabBar.contextLabel(büro)'],
    [{ type: 'context', tag: '☕ pause' }, '☕ pause'],
    [{ type: 'para-explorer', root: 'areas', path: 'Gesundheit/Sport' }, 'tabBar.areaLabel(Gesundheit)'],
    [{ type: 'para-explorer', root: 'resources', path: '03_Referenzen/Koch_Rezepte' }, 'Koch Rezepte'],
    [{ type: 'para-explorer', root: 'archive' }, 'tabBar.archiveLabel'],
    [{ type: 'editor', filePath: 'a/Plan.md' }, 'Plan.md'],
    [{ type: 'project', folderPath: '01_Projekte/Web_Relaunch' }, 'Web Relaunch'],
    [{ type: 'note', filePath: 'P/Mein_Plan.md', projectFolderPath: 'P' }, 'Mein Plan'],
    [{ type: 'orphan', oldView: { type: 'editor', filePath: 'x.md' }, reason: 'deleted' }, 'x.md'],
  ] as Array<[ViewDescriptor, string]>)('labels %j as %s', (view, label) => {
    expect(tabLabel(view, t, (tag) => tag.startsWith('☕'))).toBe(label);
  });
});
