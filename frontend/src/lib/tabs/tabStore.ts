// The tabs of the working page: order (pinned first), the active tab, each
// tab's history and route back, the recently closed tabs, and their
// persistence in the vault settings.

import { writable, type Readable } from 'svelte/store';
import type { Json } from '../json';
import { LIST_VIEW_TYPES, isNewForHistory, isValidView, normaliseView, viewsMatch, type ViewDescriptor, type ViewType } from './views';
import { isUnder } from '../vaultPath';

export const HARD_TAB_LIMIT = 50;
export const SOFT_TAB_LIMIT = 20;
export const HISTORY_LIMIT = 50;
export const CLOSED_LIMIT = 10;
export const PERSIST_DELAY_MS = 200;

export interface TabRecord {
  id: number;
  view: ViewDescriptor;
  pinned: boolean;
  previousRoute: ViewDescriptor | null;
  editorTargetLine: number | null;
  scrollTop: number;
  back: ViewDescriptor[];
  forward: ViewDescriptor[];
}

export interface TabApi {
  setPinnedTabs(pinnedTabs: Json[], activeTabIndex: number): Promise<unknown>;
  setLastActiveView(view: Json): Promise<unknown>;
  pathExists(path: string): Promise<boolean>;
}

export interface TabDeps {
  api: TabApi;
  notify: (kind: 'error' | 'info', key: string) => void;
  log?: Pick<Console, 'warn'>;
}

export interface TabState {
  tabs: readonly TabRecord[];
  activeTabId: number;
  closedStackSize: number;
}

const TODAY: ViewDescriptor = { type: 'today' };

export type TabStore = ReturnType<typeof createTabStore>;

export function createTabStore(deps: TabDeps) {
  const log = deps.log ?? console;
  let tabs: TabRecord[] = [];
  let activeTabId = 1;
  let nextId = 1;
  let closed: Array<{ view: ViewDescriptor; pinned: boolean }> = [];
  let persistTimer: ReturnType<typeof setTimeout> | undefined;

  const state = writable<TabState>(snapshot());

  function snapshot(): TabState {
    return { tabs: tabs.map((t) => ({ ...t })), activeTabId, closedStackSize: closed.length };
  }
  const publish = () => state.set(snapshot());

  function record(view: ViewDescriptor, pinned: boolean): TabRecord {
    return { id: nextId++, view, pinned, previousRoute: null, editorTargetLine: null, scrollTop: 0, back: [], forward: [] };
  }

  function freshToday() {
    tabs = [];
    nextId = 1;
    const t = record(TODAY, false);
    tabs.push(t);
    activeTabId = t.id;
  }
  freshToday();
  publish();

  const pinnedCount = () => {
    const i = tabs.findIndex((t) => !t.pinned);
    return i < 0 ? tabs.length : i;
  };
  const indexOf = (id: number) => tabs.findIndex((t) => t.id === id);
  const active = (): TabRecord => tabs[indexOf(activeTabId)] ?? tabs[0];

  function schedulePersist() {
    if (persistTimer !== undefined) clearTimeout(persistTimer);
    persistTimer = setTimeout(() => {
      persistTimer = undefined;
      void persist();
    }, PERSIST_DELAY_MS);
  }

  async function persist() {
    // Orphan notices are never stored: they describe a view that is gone.
    const pinned = tabs.filter((t) => t.pinned && t.view.type !== 'orphan');
    const activeAmongPinned = pinned.findIndex((t) => t.id === activeTabId);
    const view = active().view;
    try {
      await Promise.all([
        deps.api.setPinnedTabs(
          pinned.map((t) => ({ view: t.view as unknown as Json })),
          Math.max(0, activeAmongPinned),
        ),
        deps.api.setLastActiveView(view.type === 'orphan' ? null : (view as unknown as Json)),
      ]);
    } catch (e) {
      log.warn('tabStore: persist failed', e);
    }
  }

  function changed() {
    publish();
    schedulePersist();
  }

  // Opens a tab; answers its id (the active tab's id when the hard limit refuses).
  function openTab(view: ViewDescriptor, pinned: boolean, activate: boolean, targetLine: number | null = null): number {
    if (tabs.length >= HARD_TAB_LIMIT) {
      deps.notify('error', 'toast.tabLimitHard');
      return activeTabId;
    }
    const t = record(view, pinned);
    t.editorTargetLine = targetLine;
    const pc = pinnedCount();
    const at = pinned ? pc : Math.max(indexOf(activeTabId) + 1, pc);
    tabs.splice(at, 0, t);
    if (activate) activeTabId = t.id;
    changed();
    if (tabs.length === SOFT_TAB_LIMIT) deps.notify('info', 'toast.tabLimitSoft');
    return t.id;
  }

  function recordHistory(tab: TabRecord, next: ViewDescriptor) {
    if (!isNewForHistory(tab.view, next)) return;
    tab.back.push(tab.view);
    while (tab.back.length > HISTORY_LIMIT) tab.back.shift();
    tab.forward = [];
  }

  function show(tab: TabRecord, view: ViewDescriptor, opts: { previousRoute: ViewDescriptor | null; targetLine: number | null }) {
    recordHistory(tab, view);
    tab.view = view;
    tab.previousRoute = opts.previousRoute;
    tab.editorTargetLine = opts.targetLine;
    tab.scrollTop = 0;
    changed();
  }

  function routeBack(tab: TabRecord, keep: readonly ViewType[]): ViewDescriptor | null {
    return keep.includes(tab.view.type) ? tab.view : null;
  }

  function findMatching(view: ViewDescriptor): TabRecord | undefined {
    return tabs.find((t) => viewsMatch(t.view, view));
  }

  function activate(id: number) {
    if (indexOf(id) < 0 || id === activeTabId) return;
    activeTabId = id;
    changed();
  }

  // One step through a tab's history: the view popped from `from` is shown
  // from its top, the current one goes onto `to`.
  function step(tab: TabRecord, from: ViewDescriptor[], to: ViewDescriptor[]): boolean {
    const view = from.pop();
    if (!view) return false;
    to.push(tab.view);
    tab.view = view;
    tab.previousRoute = null;
    tab.editorTargetLine = null;
    tab.scrollTop = 0;
    changed();
    return true;
  }

  // Shows a view in the active tab, or in a new tab when the active one is pinned.
  function openFromList(view: ViewDescriptor, keep: readonly ViewType[], targetLine: number | null = null) {
    const tab = active();
    if (tab.pinned) {
      openTab(view, false, true, targetLine);
      return;
    }
    show(tab, view, { previousRoute: routeBack(tab, keep), targetLine });
  }

  function returnFrom(type: ViewType): boolean {
    const tab = active();
    if (tab.view.type !== type || !tab.previousRoute) return false;
    tab.view = tab.previousRoute;
    tab.previousRoute = null;
    tab.editorTargetLine = null;
    tab.scrollTop = 0;
    changed();
    return true;
  }

  function move(tab: TabRecord, to: number) {
    tabs.splice(indexOf(tab.id), 1);
    tabs.splice(to, 0, tab);
  }

  const rewrite = (path: string, oldPath: string, newPath: string) =>
    isUnder(path, oldPath) ? newPath + path.normalize('NFC').slice(oldPath.normalize('NFC').replace(/\/+$/, '').length) : path;

  const store = {
    subscribe: state.subscribe as Readable<TabState>['subscribe'],

    get tabs(): readonly TabRecord[] {
      return tabs;
    },
    get activeTabId() {
      return activeTabId;
    },
    get activeTab(): TabRecord {
      return active();
    },
    get pinnedCount() {
      return pinnedCount();
    },
    get closedStackSize() {
      return closed.length;
    },
    get activeView(): ViewDescriptor {
      return active().view;
    },
    get activePreviousRoute() {
      return active().previousRoute;
    },
    get activeEditorTargetLine() {
      return active().editorTargetLine;
    },
    get canGoBack() {
      return active().back.length > 0;
    },
    get canGoForward() {
      return active().forward.length > 0;
    },
    tabById(id: number): TabRecord | undefined {
      return tabs[indexOf(id)];
    },

    setActiveView(view: ViewDescriptor) {
      const tab = active();
      if (tab.pinned) {
        openTab(view, false, true);
        return;
      }
      show(tab, view, { previousRoute: null, targetLine: null });
    },

    // The chat view choosing a conversation (none: a new one) in its own tab.
    // The view stays mounted and only changes what it shows, so this happens
    // in place, in a pinned tab too, and is a step of the tab's history.
    openChat(tabId: number, conversationId?: string) {
      const tab = tabs[indexOf(tabId)];
      if (!tab || tab.view.type !== 'ki-chat') return;
      show(tab, conversationId ? { type: 'ki-chat', conversationId } : { type: 'ki-chat' }, { previousRoute: null, targetLine: null });
    },

    // The id the chat view gave the new conversation it shows. Not a step of
    // the history, and nothing when the tab shows anything else by now.
    assignChatId(tabId: number, conversationId: string) {
      const tab = tabs[indexOf(tabId)];
      if (!tab || tab.view.type !== 'ki-chat' || tab.view.conversationId !== undefined) return;
      tab.view = { type: 'ki-chat', conversationId };
      changed();
    },

    navigateBack(): boolean {
      const tab = active();
      return step(tab, tab.back, tab.forward);
    },

    navigateForward(): boolean {
      const tab = active();
      return step(tab, tab.forward, tab.back);
    },

    openEditorFromList(filePath: string, line: number | null = null) {
      const view: ViewDescriptor = { type: 'editor', filePath };
      const match = findMatching(view);
      if (match) {
        activeTabId = match.id;
        match.editorTargetLine = line;
        changed();
        return;
      }
      openFromList(view, LIST_VIEW_TYPES, line);
    },

    openProjectFromList(folderPath: string) {
      openFromList({ type: 'project', folderPath }, [...LIST_VIEW_TYPES, 'projects-active']);
    },

    openContextFromList(tag: string) {
      openFromList({ type: 'context', tag }, [...LIST_VIEW_TYPES, 'project']);
    },

    openEditorFromTree(filePath: string) {
      openFromList({ type: 'editor', filePath }, []);
    },

    openNoteTab(filePath: string, projectFolderPath: string) {
      const view: ViewDescriptor = { type: 'note', filePath, projectFolderPath };
      const match = findMatching(view);
      if (match) activate(match.id);
      else openTab(view, false, true);
    },

    setEditorFilePath(filePath: string) {
      const tab = active();
      if (tab.view.type !== 'editor' || tab.view.filePath === filePath) return;
      const view: ViewDescriptor = { type: 'editor', filePath };
      if (tab.pinned) {
        openTab(view, false, true);
        return;
      }
      tab.editorTargetLine = null;
      recordHistory(tab, view);
      tab.view = view;
      changed();
    },

    revertEditorFilePathForTab(tabId: number, filePath: string) {
      const tab = tabs[indexOf(tabId)];
      if (!tab || tab.view.type !== 'editor' || tab.view.filePath === filePath) return;
      tab.view = { type: 'editor', filePath };
      changed();
    },

    returnFromEditor: () => returnFrom('editor'),
    returnFromProject: () => returnFrom('project'),
    returnFromContext: () => returnFrom('context'),

    openInNewTab(view: ViewDescriptor, opts: { pinned?: boolean; activate?: boolean } = {}): number {
      return openTab(view, opts.pinned ?? false, opts.activate ?? true);
    },

    activateMatchingTab(view: ViewDescriptor): boolean {
      const match = findMatching(view);
      if (!match) return false;
      activate(match.id);
      return true;
    },

    setActiveTab: activate,

    setActiveTabByPosition(n: number) {
      if (!Number.isInteger(n) || n < 1 || n > 9) return;
      const tab = n === 9 ? tabs[tabs.length - 1] : tabs[n - 1];
      if (tab) activate(tab.id);
    },

    cycleActiveTab(dir: 'next' | 'prev') {
      if (tabs.length < 2) return;
      const i = indexOf(activeTabId);
      const j = (i + (dir === 'next' ? 1 : -1) + tabs.length) % tabs.length;
      activate(tabs[j].id);
    },

    clearEditorTargetLine() {
      store.clearEditorTargetLineForTab(activeTabId);
    },

    clearEditorTargetLineForTab(id: number) {
      const tab = tabs[indexOf(id)];
      if (!tab || tab.editorTargetLine === null) return;
      tab.editorTargetLine = null;
      publish();
    },

    setActiveScrollTop(px: number) {
      active().scrollTop = px;
    },

    closeTab(id: number) {
      const i = indexOf(id);
      if (i < 0) return;
      const [tab] = tabs.splice(i, 1);
      closed.push({ view: tab.view, pinned: tab.pinned });
      while (closed.length > CLOSED_LIMIT) closed.shift();
      if (tabs.length === 0) {
        const t = record(TODAY, false);
        tabs.push(t);
        activeTabId = t.id;
      } else if (id === activeTabId) {
        activeTabId = (tabs[i] ?? tabs[tabs.length - 1]).id;
      }
      changed();
    },

    moveTab(id: number, toIndex: number, opts: { force?: boolean } = {}) {
      const from = indexOf(id);
      if (from < 0) return;
      const tab = tabs[from];
      const pc = pinnedCount();
      let target = Math.min(Math.max(Math.trunc(toIndex), 0), tabs.length);
      if (!opts.force) target = tab.pinned ? Math.min(target, pc) : Math.max(target, pc);
      const final = target > from ? target - 1 : target;
      if (final === from) return;
      if (opts.force) tab.pinned = final < (tab.pinned ? pc - 1 : pc);
      move(tab, final);
      changed();
    },

    pinTab(id: number) {
      const tab = tabs[indexOf(id)];
      if (!tab || tab.pinned) return;
      const pc = pinnedCount();
      tab.pinned = true;
      move(tab, pc);
      changed();
    },

    unpinTab(id: number) {
      const tab = tabs[indexOf(id)];
      if (!tab || !tab.pinned) return;
      const pc = pinnedCount();
      tab.pinned = false;
      move(tab, pc - 1);
      changed();
    },

    togglePinTab(id: number) {
      const tab = tabs[indexOf(id)];
      if (!tab) return;
      if (tab.pinned) store.unpinTab(id);
      else store.pinTab(id);
    },

    reopenLastClosed(): number | null {
      const last = closed.pop();
      if (!last) return null;
      const count = tabs.length;
      const id = openTab(last.view, last.pinned, true);
      // Refused by the tab limit: keep it for a later attempt.
      if (tabs.length === count) closed.push(last);
      publish();
      return id;
    },

    // Keeps tabs on a renamed or moved folder or note.
    rewriteProjectFolder(oldPath: string, newPath: string) {
      let touched = false;
      for (const tab of tabs) {
        const v = tab.view;
        let next: ViewDescriptor = v;
        if (v.type === 'project' && isUnder(v.folderPath, oldPath)) {
          next = { ...v, folderPath: rewrite(v.folderPath, oldPath, newPath) };
        } else if (v.type === 'editor' && isUnder(v.filePath, oldPath)) {
          next = { ...v, filePath: rewrite(v.filePath, oldPath, newPath) };
        } else if (v.type === 'note' && isUnder(v.projectFolderPath, oldPath)) {
          next = {
            ...v,
            projectFolderPath: rewrite(v.projectFolderPath, oldPath, newPath),
            filePath: rewrite(v.filePath, oldPath, newPath),
          };
        } else if (v.type === 'note' && isUnder(v.filePath, oldPath)) {
          next = { ...v, filePath: rewrite(v.filePath, oldPath, newPath) };
        }
        if (next !== v) {
          tab.view = next;
          touched = true;
        }
      }
      if (touched) changed();
    },

    // Keeps context tabs on a renamed tag (tags compare ignoring case, as the
    // rename does); a pinned one is stored again under its new name.
    rewriteContextTag(oldTag: string, newTag: string) {
      const old = oldTag.toLowerCase();
      let touched = false;
      for (const tab of tabs) {
        if (tab.view.type === 'context' && tab.view.tag.toLowerCase() === old) {
          tab.view = { ...tab.view, tag: newTag };
          touched = true;
        }
      }
      if (touched) changed();
    },

    markOrphan(id: number) {
      const tab = tabs[indexOf(id)];
      if (!tab || tab.view.type === 'orphan') return;
      tab.view = { type: 'orphan', oldView: tab.view, reason: 'deleted' };
      tab.editorTargetLine = null;
      tab.previousRoute = null;
      changed();
    },

    async initFromSettings(pinnedTabs: unknown, activeTabIndex: unknown, lastActiveView: unknown) {
      tabs = [];
      nextId = 1;
      for (const entry of Array.isArray(pinnedTabs) ? pinnedTabs : []) {
        if (!entry || typeof entry !== 'object') continue;
        const view = normaliseView((entry as { view?: unknown }).view);
        tabs.push(record(isValidView(view) ? view : TODAY, true));
      }
      if (tabs.length === 0) tabs.push(record(TODAY, false));
      const n = Number(activeTabIndex);
      const idx = Math.min(Math.max(Number.isFinite(n) ? Math.trunc(n) : 0, 0), tabs.length - 1);
      activeTabId = tabs[idx].id;
      publish();
      const last = normaliseView(lastActiveView);
      if (!isValidView(last)) return;
      const probe = last.type === 'editor' || last.type === 'note' ? last.filePath : last.type === 'project' ? last.folderPath : null;
      if (probe !== null) {
        let exists = true;
        try {
          exists = await deps.api.pathExists(probe);
        } catch {
          exists = true;
        }
        if (!exists) {
          deps.notify('info', 'session.lastViewUnavailable');
          return;
        }
      }
      const match = tabs.find((t) => t.pinned && viewsMatch(t.view, last));
      if (match) {
        activeTabId = match.id;
        publish();
      } else {
        openTab(last, false, true);
      }
    },

    reset() {
      if (persistTimer !== undefined) clearTimeout(persistTimer);
      persistTimer = undefined;
      freshToday();
      closed = [];
      publish();
    },
  };
  return store;
}

// The part of the tab store the views navigate with.
export function createNavigation(tabs: TabStore) {
  return {
    get activeView() {
      return tabs.activeView;
    },
    get previousRoute() {
      return tabs.activePreviousRoute;
    },
    get editorTargetLine() {
      return tabs.activeEditorTargetLine;
    },
    get canReturnFromEditor() {
      return tabs.activeView.type === 'editor' && tabs.activePreviousRoute !== null;
    },
    get canReturnFromProject() {
      return tabs.activeView.type === 'project' && tabs.activePreviousRoute !== null;
    },
    get canReturnFromContext() {
      return tabs.activeView.type === 'context' && tabs.activePreviousRoute !== null;
    },
    get canGoBack() {
      return tabs.canGoBack;
    },
    get canGoForward() {
      return tabs.canGoForward;
    },
    setActiveView: tabs.setActiveView,
    navigateBack: tabs.navigateBack,
    navigateForward: tabs.navigateForward,
    openEditorFromList: tabs.openEditorFromList,
    openProjectFromList: tabs.openProjectFromList,
    openContextFromList: tabs.openContextFromList,
    openEditorFromTree: tabs.openEditorFromTree,
    clearEditorTargetLine: tabs.clearEditorTargetLine,
    setEditorFilePath: tabs.setEditorFilePath,
    returnFromEditor: tabs.returnFromEditor,
    returnFromProject: tabs.returnFromProject,
    returnFromContext: tabs.returnFromContext,
    initFromSettings: tabs.initFromSettings,
    reset: tabs.reset,
  };
}

// Link navigation of the sidebar, flyouts and lists: an existing tab wins,
// Ctrl (or Meta) opens a new tab, otherwise the active tab shows the view.
export function navigateLink(tabs: TabStore, view: ViewDescriptor, newTab: boolean) {
  if (tabs.activateMatchingTab(view)) return;
  if (newTab) tabs.openInNewTab(view);
  else tabs.setActiveView(view);
}
