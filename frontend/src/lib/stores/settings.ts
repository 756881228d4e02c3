// The open vault's user-interface settings, as the page works with them: the
// reply of `get_ui_settings` with every missing field at its default, and
// fixed answers while nothing has loaded.

import { derived, get, writable } from 'svelte/store';
import { api, type Json, type KiSettings, type ProjectUiState, type SidebarCounters, type UiSettings } from '../api';
import { applyLocale, isSupportedLocale } from '../i18n';
import { errorText } from '../errorText';

export const KI_DEFAULTS: KiSettings = {
  provider: 'anthropic',
  anthropicModel: '',
  openaiModel: '',
  ollamaModel: '',
  scanProjects: [],
  scanTrigger: 'line-based',
  spellMode: 'inline',
  statusbarVisible: true,
  statusbarMode: 'verbose',
  requestsPerDay: 500,
  excludeSensitive: true,
  alwaysAllowEdit: false,
  localWebSearch: false,
};

const ALL_COUNTERS: SidebarCounters = {
  inbox: true,
  today: true,
  contexts: true,
  projects: true,
  areas: true,
  singleActions: true,
  someday: true,
};

export type PathKey =
  'inboxPath' | 'singleActionsPath' | 'projectsPath' | 'areasPath' | 'resourcesPath' | 'archivePath' | 'somedayDirPath' | 'somedayFilePath';

// What readers see: the loaded settings, or before that the fixed answers
// (folders and paths null).
export type Settings = Omit<UiSettings, PathKey | 'locale' | 'attachmentsFolder' | 'notesFolder'> & {
  [K in PathKey]: string | null;
} & {
  locale: string;
  attachmentsFolder: string | null;
  notesFolder: string | null;
};

export const NOT_READY: Settings = {
  locale: 'de',
  attachmentsFolder: null,
  notesFolder: null,
  pinnedTabs: [],
  activeTabIndex: 0,
  lastActiveView: null,
  lastSortBy: {},
  hideCompleted: {},
  defaultSortBy: {},
  treeExpandedState: {},
  sidebarCollapsed: false,
  // So the one-time focus hint never shows before the settings are known.
  focusToastShown: true,
  sidebarCounters: ALL_COUNTERS,
  projectUiState: {},
  inboxPath: null,
  singleActionsPath: null,
  projectsPath: null,
  areasPath: null,
  resourcesPath: null,
  archivePath: null,
  somedayDirPath: null,
  somedayFilePath: null,
  attachmentDropOnConflict: 'ask',
  defaultProjectTemplate: 'minimal',
  keyboardHintsEnabled: true,
  simpleSaveMode: false,
  prereleaseUpdates: false,
  remindersTwoWayAutoSync: false,
  remindersSyncExcludedContexts: [],
  projectsViewMode: 'spalten',
  editorDefaultMode: 'full',
  backgrounds: {},
  spaltenColumnOrder: [],
  ki: KI_DEFAULTS,
};

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// Puts back, in `now`, every value `patch` changed from `before` to `patched`
// (for an object patch, each of its keys), unless it has changed since.
function undoPatch(now: Settings, patch: Record<string, unknown>, before: Settings, patched: Settings): void {
  const target = now as unknown as Record<string, unknown>;
  const was = before as unknown as Record<string, unknown>;
  const set = patched as unknown as Record<string, unknown>;
  const restore = (into: Record<string, unknown>, key: string, from: Record<string, unknown>, expected: unknown) => {
    if (!sameValue(into[key], expected)) return;
    if (key in from) into[key] = structuredClone(from[key]);
    else delete into[key];
  };
  for (const [key, value] of Object.entries(patch)) {
    if (isObject(value) && isObject(target[key]) && isObject(was[key]) && isObject(set[key])) {
      const inner = { ...(target[key] as Record<string, unknown>) };
      for (const sub of Object.keys(value)) restore(inner, sub, was[key] as Record<string, unknown>, (set[key] as Record<string, unknown>)[sub]);
      target[key] = inner;
    } else {
      restore(target, key, was, set[key]);
    }
  }
}

// The reply with every field it lacks at its default.
export function settingsFromReply(reply: Partial<UiSettings>): Settings {
  const r = reply as Record<string, unknown>;
  const ki = isObject(r.ki) ? r.ki : {};
  return {
    ...(reply as Settings),
    pinnedTabs: reply.pinnedTabs ?? [],
    activeTabIndex: reply.activeTabIndex ?? 0,
    lastActiveView: reply.lastActiveView ?? null,
    treeExpandedState: reply.treeExpandedState ?? {},
    projectUiState: reply.projectUiState ?? {},
    sidebarCollapsed: reply.sidebarCollapsed ?? false,
    focusToastShown: reply.focusToastShown ?? false,
    sidebarCounters: { ...ALL_COUNTERS, ...(reply.sidebarCounters ?? {}) },
    attachmentDropOnConflict: reply.attachmentDropOnConflict ?? 'ask',
    defaultProjectTemplate: reply.defaultProjectTemplate ?? 'minimal',
    keyboardHintsEnabled: reply.keyboardHintsEnabled ?? true,
    simpleSaveMode: reply.simpleSaveMode ?? false,
    prereleaseUpdates: reply.prereleaseUpdates ?? false,
    remindersTwoWayAutoSync: reply.remindersTwoWayAutoSync ?? false,
    remindersSyncExcludedContexts: reply.remindersSyncExcludedContexts ?? [],
    projectsViewMode: 'spalten',
    editorDefaultMode: reply.editorDefaultMode === 'live' || reply.editorDefaultMode === 'source' ? reply.editorDefaultMode : 'full',
    backgrounds: reply.backgrounds ?? {},
    spaltenColumnOrder: reply.spaltenColumnOrder ?? [],
    ki: { ...KI_DEFAULTS, ...(ki as Partial<KiSettings>), scanProjects: (ki.scanProjects as string[] | undefined) ?? [] },
  };
}

export type SettingsState = { status: 'idle' } | { status: 'ready'; settings: Settings } | { status: 'error'; message: string };

export interface VaultPathHints {
  inbox: string | null;
  projects: string | null;
  areas: string | null;
  resources: string | null;
  archive: string | null;
  somedayDir: string | null;
  somedayFile: string | null;
}

function createSettingsStore() {
  const state = writable<SettingsState>({ status: 'idle' });
  const backgroundVersion = writable(0);

  const ready = () => {
    const s = get(state);
    return s.status === 'ready' ? s.settings : null;
  };

  // Changes the loaded settings in place of the store's copy; nothing when not ready.
  const change = (edit: (s: Settings) => void) => {
    state.update((s) => {
      if (s.status !== 'ready') return s;
      const next = structuredClone(s.settings);
      edit(next);
      return { status: 'ready', settings: next };
    });
  };

  const projectState = (folder: string): ProjectUiState => ready()?.projectUiState[folder] ?? {};
  const editProject = (folder: string, edit: (p: ProjectUiState) => void) =>
    change((s) => {
      const p = { ...(s.projectUiState[folder] ?? {}) };
      edit(p);
      s.projectUiState = { ...s.projectUiState, [folder]: p };
    });

  const values = derived(state, (s) => (s.status === 'ready' ? s.settings : NOT_READY));

  return {
    subscribe: state.subscribe,
    // The settings as readers see them, reactive.
    values,
    backgroundVersion: { subscribe: backgroundVersion.subscribe },
    current: (): Settings => ready() ?? NOT_READY,

    async refresh() {
      try {
        const settings = settingsFromReply(await api.getUiSettings());
        state.set({ status: 'ready', settings });
        if (isSupportedLocale(settings.locale)) applyLocale(settings.locale);
      } catch (e) {
        state.set({ status: 'error', message: errorText(e) });
      }
    },

    // Merges the patch into the store's copy first (objects key by key, other
    // values replaced), then saves it. When the save fails, the values the
    // patch set go back to what they were (a value changed again meanwhile
    // stays), and the failure reaches the caller.
    async update(patch: Record<string, unknown>) {
      const before = ready();
      if (!before) return;
      change((s) => {
        const target = s as unknown as Record<string, unknown>;
        for (const [key, value] of Object.entries(patch)) {
          const current = target[key];
          target[key] = isObject(value) && isObject(current) ? { ...current, ...value } : value;
        }
      });
      const patched = ready()!;
      if (isSupportedLocale(patch.locale)) applyLocale(patch.locale);
      try {
        await api.updateSettings(patch);
      } catch (e) {
        change((s) => undoPatch(s, patch, before, patched));
        const locale = ready()?.locale;
        if (isSupportedLocale(patch.locale) && isSupportedLocale(locale)) applyLocale(locale);
        throw e;
      }
    },

    async setProjectsViewMode(mode: string) {
      change((s) => (s.projectsViewMode = mode));
      await api.setProjectsViewMode(mode);
    },
    async setSpaltenColumnOrder(order: string[]) {
      change((s) => (s.spaltenColumnOrder = [...order]));
      await api.setSpaltenColumnOrder(order);
    },
    // Sent also before the settings have loaded.
    async setTreeExpanded(path: string, expanded: boolean) {
      change((s) => (s.treeExpandedState = { ...s.treeExpandedState, [path]: expanded }));
      await api.setTreeExpanded(path, expanded);
    },
    async setProjectRightPane(folder: string, section: string) {
      editProject(folder, (p) => (p.rightPaneSection = section));
      await api.setProjectRightPane(folder, section);
    },
    async setProjectBentoLayout(folder: string, pinned: boolean, colListWidth: number | null, colRightWidth: number | null) {
      editProject(folder, (p) => {
        if (pinned) p.rightTilePinned = true;
        else delete p.rightTilePinned;
        if (colListWidth === null) delete p.colListWidth;
        else p.colListWidth = colListWidth;
        if (colRightWidth === null) delete p.colRightWidth;
        else p.colRightWidth = colRightWidth;
      });
      await api.setProjectBentoLayout(folder, pinned, colListWidth, colRightWidth);
    },
    async setProjectActiveNote(folder: string, id: string | null) {
      editProject(folder, (p) => {
        if (id === null) delete p.activeNoteTabId;
        else p.activeNoteTabId = id;
      });
      await api.setProjectActiveNote(folder, id);
    },
    async setProjectNoteTabs(folder: string, tabs: Json[]) {
      editProject(folder, (p) => (p.noteTabs = [...tabs]));
      await api.setProjectNoteTabs(folder, tabs);
    },
    async setSidebarCollapsed(collapsed: boolean) {
      change((s) => (s.sidebarCollapsed = collapsed));
      await api.setSidebarCollapsed(collapsed);
    },
    async setLastSortBy(view: string, sort: string) {
      change((s) => (s.lastSortBy = { ...s.lastSortBy, [view]: sort }));
      await api.setLastSortBy(view, sort);
    },
    async setLastSortByContextTag(tag: string, sort: string) {
      change((s) => (s.lastSortBy = { ...s.lastSortBy, contextListsByTag: { ...(s.lastSortBy.contextListsByTag ?? {}), [tag]: sort } }));
      await api.setLastSortByContextTag(tag, sort);
    },
    async setHideCompleted(view: string, hide: boolean) {
      change((s) => (s.hideCompleted = { ...s.hideCompleted, [view]: hide }));
      await api.setHideCompleted(view, hide);
    },
    async setFocusToastShown() {
      change((s) => (s.focusToastShown = true));
      await api.setFocusToastShown();
    },

    projectRightPane: (folder: string): string => projectState(folder).rightPaneSection ?? 'tasks',
    projectPinned: (folder: string): boolean => projectState(folder).rightTilePinned ?? false,
    projectColListWidth: (folder: string): number | null => projectState(folder).colListWidth ?? null,
    projectColRightWidth: (folder: string): number | null => projectState(folder).colRightWidth ?? null,
    projectActiveNote: (folder: string): string | null => projectState(folder).activeNoteTabId ?? null,
    projectNoteTabs: (folder: string): Json[] => projectState(folder).noteTabs ?? [],

    // The folder whose tasks stay out of Today, the tag lists and the search.
    archiveExcludePrefix: (): string => ready()?.archivePath ?? '04_Archiv',
    vaultPathHints(): VaultPathHints | null {
      const s = ready();
      if (!s) return null;
      return {
        inbox: s.inboxPath,
        projects: s.projectsPath,
        areas: s.areasPath,
        resources: s.resourcesPath,
        archive: s.archivePath,
        somedayDir: s.somedayDirPath,
        somedayFile: s.somedayFilePath,
      };
    },

    // A board's picture changed on disk (the back end wrote the settings
    // already): shown at once, no command; null removes the board's entry.
    applyBackground(board: string, background: Record<string, Json> | null) {
      change((s) => {
        const next = { ...s.backgrounds };
        if (background === null) delete next[board];
        else next[board] = background;
        s.backgrounds = next;
      });
    },
    bumpBackgroundVersion() {
      backgroundVersion.update((n) => n + 1);
    },
    reset() {
      state.set({ status: 'idle' });
    },
  };
}

export const settingsStore = createSettingsStore();
