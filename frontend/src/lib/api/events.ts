// Back-end events the page subscribes to, and the page's own window events.

import { QUIT_REQUESTED } from '../bridge';
import { listenEvent, type Unlisten } from './transport';
import type { ContentHash, FileConflict, IndexProgress, LocalAiProgress, MigrationProgress, VaultChange } from './types';

export const BACKEND_EVENTS = {
  filesChanged: 'vault:files-changed',
  fileConflict: 'vault:file-conflict',
  indexProgress: 'vault:index-progress',
  indexBehind: 'vault:index-behind',
  localAiProgress: 'nb://local-ai-progress',
  openFiles: 'nb://open-files',
  openVault: 'nb://open-vault',
  migrationProgress: 'migration:progress',
} as const;

export const MENU_EVENTS = {
  about: 'menu://about',
  checkUpdates: 'menu://check-updates',
  settings: 'menu://settings',
  openKiChat: 'menu://open-ki-chat',
  vaultScan: 'menu://vault-scan',
  vaultReveal: 'menu://vault-reveal',
  vaultStats: 'menu://vault-stats',
  vaultSwitch: 'menu://vault-switch',
  quit: QUIT_REQUESTED,
} as const;

export type MenuEvent = (typeof MENU_EVENTS)[keyof typeof MENU_EVENTS];

type Handler<P> = (event: { payload: P }) => void;

export const onFilesChanged = (h: Handler<VaultChange[]>) => listenEvent(BACKEND_EVENTS.filesChanged, h);
export const onFileConflict = (h: Handler<FileConflict>) => listenEvent(BACKEND_EVENTS.fileConflict, h);
export const onIndexProgress = (h: Handler<IndexProgress>) => listenEvent(BACKEND_EVENTS.indexProgress, h);
// An index write failed and is being made up ({behind: true, error}), or has been ({behind: false}).
export const onIndexBehind = (h: Handler<{ behind: boolean; error?: string }>) => listenEvent(BACKEND_EVENTS.indexBehind, h);
export const onLocalAiProgress = (h: Handler<LocalAiProgress>) => listenEvent(BACKEND_EVENTS.localAiProgress, h);
export const onOpenFiles = (h: Handler<string[]>) => listenEvent(BACKEND_EVENTS.openFiles, h);
// A folder was handed over to be the vault; `api.takePendingVault` names it.
export const onOpenVault = (h: () => void) => listenEvent(BACKEND_EVENTS.openVault, () => h());
export const onMigrationProgress = (h: Handler<MigrationProgress>) => listenEvent(BACKEND_EVENTS.migrationProgress, h);
export const onMenuEvent = (name: MenuEvent, h: () => void) => listenEvent(name, () => h());

// The page's own events: bubbling events on `window` whose details are these.
// None of them reaches the back end.
export interface UiEvents {
  'nb:stale-save-conflict': { path: string; externalContent: string; externalHash: ContentHash };
  'nb:expand-sidebar-section': { section: string };
  'nb:open-add-area': Record<string, never>;
  'nb:open-add-context': Record<string, never>;
  'nb:open-add-project': { area?: string };
  'nb:open-manage-areas': Record<string, never>;
  'nb:open-new-folder': { parent?: string };
  'nb:open-new-file': { parent?: string };
  'nb:concept-context-menu': {
    folderPath: string;
    displayName: string;
    x: number;
    y: number;
    tab?: { id: string; pinned: boolean };
  };
  'nb:context-tag-menu': { tag: string; x: number; y: number; skipMenu?: boolean };
  'nb:area-context-menu': { name: string; x: number; y: number };
  'nb:open-background-dialog': Record<string, never>;
  'nb:open-ki-settings': Record<string, never>;
  'nb:wikilink-create-request': { name: string; sourcePath: string | null };
  'nb:ki-config-changed': Record<string, never>;
  'nb:open-table-picker': { x: number; y: number };
  'nb:table-cell-menu': { x: number; y: number; tableFrom: number; row: number; col: number };
}

export type UiEventName = keyof UiEvents;

type DetailArg<N extends UiEventName> = UiEvents[N] extends Record<string, never> ? [detail?: UiEvents[N]] : [detail: UiEvents[N]];

export function emitUiEvent<N extends UiEventName>(name: N, ...[detail]: DetailArg<N>): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail ?? {}, bubbles: true }));
}

export function onUiEvent<N extends UiEventName>(name: N, handler: (detail: UiEvents[N]) => void): Unlisten {
  const listener = (e: Event) => handler((e as CustomEvent<UiEvents[N]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

// Holds the unsubscribe operations of one owner, so that starting twice
// subscribes once and stopping releases everything.
export class Subscriptions {
  private active: Unlisten[] | null = null;

  get started(): boolean {
    return this.active !== null;
  }

  // Runs `subscribe` unless already started; answers whether it ran.
  start(subscribe: () => Unlisten[]): boolean {
    if (this.active) return false;
    this.active = subscribe();
    return true;
  }

  stop(): void {
    const all = this.active ?? [];
    this.active = null;
    for (const unlisten of all) unlisten();
  }
}
