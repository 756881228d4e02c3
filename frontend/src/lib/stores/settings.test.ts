// @vitest-environment jsdom
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { UiSettings } from '../api';
import { localeStore } from '../i18n';
import { resetLocaleForTest } from '../i18n/translate';
import { CommandError, FakeBridge } from '../testing/fakeBridge';
import { NOT_READY, settingsFromReply, settingsStore } from './settings';

let fake: FakeBridge;
let reply: Partial<UiSettings>;
beforeEach(() => {
  resetLocaleForTest();
  settingsStore.reset();
  reply = { locale: 'de', inboxPath: '00_Inbox.md', archivePath: '04_Archiv', projectsPath: '01_Projekte', lastSortBy: { inbox: 'dueDate' } };
  fake = new FakeBridge().install();
  fake.on('get_ui_settings', () => reply);
  for (const cmd of ['update_settings', 'set_tree_expanded', 'set_project_bento_layout', 'set_last_sort_by_context_tag', 'set_project_active_note']) {
    fake.on(cmd, () => null);
  }
});
afterEach(() => fake.uninstall());

describe('settings defaults', () => {
  it.each<[string, Partial<UiSettings>, Partial<ReturnType<typeof settingsFromReply>>]>([
    [
      'an empty reply',
      {},
      {
        pinnedTabs: [],
        activeTabIndex: 0,
        lastActiveView: null,
        treeExpandedState: {},
        projectUiState: {},
        sidebarCollapsed: false,
        focusToastShown: false,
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
        sidebarCounters: { inbox: true, today: true, contexts: true, projects: true, areas: true, singleActions: true, someday: true },
      },
    ],
    ['another board mode', { projectsViewMode: 'grid' }, { projectsViewMode: 'spalten' }],
    ['a live editor', { editorDefaultMode: 'live' }, { editorDefaultMode: 'live' }],
    ['an unknown editor mode', { editorDefaultMode: 'wysiwyg' as 'full' }, { editorDefaultMode: 'full' }],
    [
      'one counter switched off',
      { sidebarCounters: { today: false } as UiSettings['sidebarCounters'] },
      { sidebarCounters: { inbox: true, today: false, contexts: true, projects: true, areas: true, singleActions: true, someday: true } },
    ],
  ])('%s', (_name, input, expected) => {
    expect(settingsFromReply(input)).toMatchObject(expected);
  });

  it('overlays the assistant settings on their defaults', () => {
    const ki = settingsFromReply({ ki: { provider: 'openai', requestsPerDay: 20 } as UiSettings['ki'] }).ki;
    expect(ki).toEqual({
      provider: 'openai',
      anthropicModel: '',
      openaiModel: '',
      ollamaModel: '',
      scanProjects: [],
      scanTrigger: 'line-based',
      spellMode: 'inline',
      statusbarVisible: true,
      statusbarMode: 'verbose',
      requestsPerDay: 20,
      excludeSensitive: true,
      alwaysAllowEdit: false,
      localWebSearch: false,
    });
  });

  it('answers fixed values until the settings have loaded', async () => {
    expect(settingsStore.current()).toBe(NOT_READY);
    expect(settingsStore.current()).toMatchObject({ focusToastShown: true, locale: 'de', inboxPath: null });
    expect(settingsStore.archiveExcludePrefix()).toBe('04_Archiv');
    expect(settingsStore.vaultPathHints()).toBeNull();
    reply.archivePath = '09_Old';
    await settingsStore.refresh();
    expect(settingsStore.archiveExcludePrefix()).toBe('09_Old');
    expect(settingsStore.vaultPathHints()).toMatchObject({ inbox: '00_Inbox.md', archive: '09_Old', projects: '01_Projekte' });
  });
});

describe('settingsStore', () => {
  it("follows the vault's language and keeps the page's for an unknown one", async () => {
    await settingsStore.refresh();
    expect(get(localeStore)).toBe('de');
    reply.locale = 'pt';
    await settingsStore.refresh();
    expect(get(localeStore)).toBe('de');
    await settingsStore.update({ locale: 'fr' });
    expect(get(localeStore)).toBe('fr');
    await settingsStore.update({ locale: 'xx' });
    expect(get(localeStore)).toBe('fr');
  });

  it('merges a patch object by object before saving it', async () => {
    await settingsStore.refresh();
    await settingsStore.update({ lastSortBy: { singleActions: 'manual' }, spaltenColumnOrder: ['B'] });
    expect(settingsStore.current().lastSortBy).toEqual({ inbox: 'dueDate', singleActions: 'manual' });
    expect(settingsStore.current().spaltenColumnOrder).toEqual(['B']);
    expect(fake.callsOf('update_settings')).toEqual([{ patch: { lastSortBy: { singleActions: 'manual' }, spaltenColumnOrder: ['B'] } }]);
  });

  it('puts back what a failed save set, keeps what changed meanwhile, and lets the failure through', async () => {
    reply.spaltenColumnOrder = ['A'];
    await settingsStore.refresh();
    let fail: (e: unknown) => void = () => {};
    fake.on('update_settings', ({ patch }) => ('locale' in (patch as object) ? new Promise((_, reject) => (fail = reject)) : null));
    const saving = settingsStore.update({ locale: 'fr', lastSortBy: { inbox: 'manual', singleActions: 'manual' }, spaltenColumnOrder: ['B'] });
    expect(get(localeStore)).toBe('fr');
    // A later change of one of the same values, saved while the first is pending.
    await settingsStore.update({ lastSortBy: { singleActions: 'priority' } });
    fail(new CommandError('settings.json is read-only'));
    await expect(saving).rejects.toBe('settings.json is read-only');
    const now = settingsStore.current();
    expect(now.locale).toBe('de');
    expect(get(localeStore)).toBe('de');
    expect(now.spaltenColumnOrder).toEqual(['A']);
    // inbox was dueDate before; singleActions was absent, but has changed since.
    expect(now.lastSortBy).toEqual({ inbox: 'dueDate', singleActions: 'priority' });
  });

  it('sends no patch before the settings have loaded', async () => {
    await settingsStore.update({ simpleSaveMode: true });
    expect(fake.callsOf('update_settings')).toEqual([]);
  });

  it('stores a tree expansion even before loading, and project layout with absent defaults', async () => {
    await settingsStore.setTreeExpanded('01_Projekte', false);
    expect(fake.callsOf('set_tree_expanded')).toEqual([{ path: '01_Projekte', expanded: false }]);
    await settingsStore.refresh();
    await settingsStore.setProjectBentoLayout('P', true, 320, null);
    expect(settingsStore.current().projectUiState.P).toEqual({ rightTilePinned: true, colListWidth: 320 });
    await settingsStore.setProjectBentoLayout('P', false, null, 400);
    expect(settingsStore.current().projectUiState.P).toEqual({ colRightWidth: 400 });
    expect(settingsStore.projectPinned('P')).toBe(false);
    expect(settingsStore.projectColListWidth('P')).toBeNull();
    expect(settingsStore.projectRightPane('P')).toBe('tasks');
    await settingsStore.setProjectActiveNote('P', 'n1');
    expect(settingsStore.projectActiveNote('P')).toBe('n1');
    await settingsStore.setLastSortByContextTag('work', 'priority');
    expect(settingsStore.current().lastSortBy).toEqual({ inbox: 'dueDate', contextListsByTag: { work: 'priority' } });
  });
});
