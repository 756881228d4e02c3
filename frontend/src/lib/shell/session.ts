// The working page's stores, created once for the page and wired to the
// facade, the toasts and each other.

import { api, emitUiEvent } from '../api';
import { translate } from '../i18n';
import { treeStore, watcherStore } from '../stores';
import { createBufferStore } from '../buffers/bufferStore';
import { createConflictQueue } from '../conflicts/conflictQueue';
import { createRecovery } from '../conflicts/recovery';
import { createNavigation, createTabStore } from '../tabs/tabStore';
import { requestCloseTab as closeWithChecks } from '../tabs/closeTab';
import { createFlyout } from './flyout';
import { createOpRecovery } from './opRecovery';
import { notifyKey, notifyText } from './notify';
import type { ScrollMemory } from '../ui/scrollMemory';

export const tabStore = createTabStore({ api, notify: (kind, key) => notifyKey(kind, key) });

export const navigation = createNavigation(tabStore);

// Where the active tab's list view keeps its scroll position.
export const activeTabScroll: ScrollMemory = {
  read: () => tabStore.activeTab.scrollTop,
  write: (top) => tabStore.setActiveScrollTop(top),
};

export const bufferStore = createBufferStore({
  api,
  notify: (kind, key, params) => notifyKey(kind, key, params),
  emitUiEvent: (name, detail) => emitUiEvent('nb:stale-save-conflict', detail as never),
  activeTabId: () => tabStore.activeTabId,
  onConflictCleared: (id) => conflictQueue.dropConflictForTab(id),
  conflictCopyWord: () => translate('dialog.conflict.copyWord'),
});

export const conflictQueue = createConflictQueue({
  buffers: bufferStore,
  api,
  activateTab: (id) => tabStore.setActiveTab(id),
  tabExists: (id) => tabStore.tabById(id) !== undefined,
});

export const recovery = createRecovery({
  api,
  success: (key, params) => notifyKey('success', key, params),
  failure: (text) => notifyText('error', text),
  refreshTree: () => treeStore.refresh(),
  copyLabel: () => translate('recovery.copyLabel'),
});

export const opRecovery = createOpRecovery({
  list: () => api.listIncompleteOperations(),
  resolve: (id, action) => api.resolveIncompleteOperation(id, action),
  success: (key, params) => notifyKey('success', key, params),
  failure: (text) => notifyText('error', text),
  refreshTree: () => treeStore.refresh(),
});

export const flyout = createFlyout();

watcherStore.setHooks({
  reassertPath: (path) => void bufferStore.reassertPath(path),
  queueConflict: (conflict) => void conflictQueue.report(conflict),
});

// Shows a note in an editor tab: the tab already showing it, else a new one.
export function openNoteInTab(path: string): void {
  const view = { type: 'editor', filePath: path } as const;
  if (!tabStore.activateMatchingTab(view)) tabStore.openInNewTab(view);
}

// The one way the user closes a tab.
export function requestCloseTab(tabId: number): Promise<boolean> {
  return closeWithChecks(
    {
      tabs: tabStore,
      buffers: bufferStore,
      hasQueuedConflict: (id) => conflictQueue.hasEntryFor(id),
      notify: (kind, key) => notifyKey(kind, key),
    },
    tabId,
  );
}
