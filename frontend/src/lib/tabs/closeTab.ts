// The one way the user closes a tab: never while its note has an unresolved
// conflict or unsaved text that could not be written.

import type { TabStore } from './tabStore';
import { editedFile } from './views';

export interface CloseBuffers {
  forTab(tabId: number): {
    readonly isDirty: boolean;
    readonly conflictPending: boolean;
    readonly status: { kind: string };
    flushIfDirty(): Promise<void>;
    dispose(): void;
  };
}

export interface CloseDeps {
  tabs: TabStore;
  buffers: CloseBuffers;
  hasQueuedConflict: (tabId: number) => boolean;
  notify: (kind: 'error' | 'info', key: string) => void;
}

export async function requestCloseTab(deps: CloseDeps, tabId: number): Promise<boolean> {
  const tab = deps.tabs.tabById(tabId);
  if (!tab) return false;
  const buffer = deps.buffers.forTab(tabId);
  if (buffer.conflictPending || deps.hasQueuedConflict(tabId)) {
    deps.notify('info', 'toast.resolveConflictFirst');
    return false;
  }
  if (editedFile(tab.view) !== null && buffer.isDirty) {
    let failed = false;
    try {
      await buffer.flushIfDirty();
    } catch {
      failed = true;
    }
    if (failed || buffer.status.kind === 'error') {
      deps.notify('error', 'toast.saveFailedCloseAborted');
      return false;
    }
  }
  deps.tabs.closeTab(tabId);
  buffer.dispose();
  return true;
}
