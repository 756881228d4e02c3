// `api`: one method per back-end command. Every other module of the page calls
// the back end through these methods and never names a command itself.
// Arguments the back end reads as optional are sent as null when the caller
// leaves them out, so the argument object always has the same keys.

import type { Json } from '../json';
import { invokeCommand as call } from './transport';
import { noticeRenameResult } from '../shell/renameNotice';
import { treeFromReply } from './treeReply';
import type * as T from './types';

type Id = T.Int64;

export const api = {
  // ---- application shell ----
  getLastVault: async (): Promise<string | null> => (await call<string | null>('get_last_vault')) ?? null,
  closeVault: () => call<null>('close_vault'),
  vaultAtPath: () => call<boolean | null>('vault_at_path'),
  appInfo: () => call<T.AppInfo>('app_info'),
  takePendingOpenFiles: () => call<string[]>('take_pending_open_files'),
  takePendingVault: async (): Promise<string | null> => (await call<string | null>('take_pending_vault')) ?? null,
  openExternalUrl: (url: string) => call<null>('open_external_url', { url }),

  // ---- vault files ----
  listTree: async (): Promise<T.TreeNode> => treeFromReply(await call<T.TreeReply>('list_tree')),
  readFileContent: (path: string) => call<string>('read_file_content', { path }),
  readFileWithHash: (path: string) => call<T.FileWithHash>('read_file_with_hash', { path }),
  readFileContentPeek: (path: string) => call<T.FileWithHash>('read_file_content_peek', { path }),
  // `mustExist`: a note the page read, which the save must not bring back
  // once it is gone from its path.
  writeFileContent: (path: string, content: string, expectedHash: T.ContentHash | null = null, mustExist = false) =>
    call<T.SaveResult>('write_file_content', { path, content, expectedHash, mustExist }),
  pathExists: (path: string) => call<boolean>('path_exists', { path }),
  resolveVaultPath: (path: string) => call<T.ResolvedVaultPath>('resolve_vault_path', { path }),
  createFolder: (parent: string, name: string) => call<T.CreatedPath>('create_folder', { parent, name }),
  createFile: (parent: string, name: string, content: string | null = null) => call<T.CreatedPath>('create_file', { parent, name, content }),
  duplicateFile: (path: string) => call<T.CreatedPath>('duplicate_file', { path }),
  revealInFinder: (path: string) => call<null>('reveal_in_finder', { path }),
  openVaultRoot: () => call<null>('open_vault_root'),
  openWithDefault: (path: string) => call<null>('open_with_default', { path }),
  openDirInFinder: (path: string) => call<null>('open_dir_in_finder', { path }),
  cloudDirLink: async (path: string): Promise<T.CloudDirLink | null> => (await call<T.CloudDirLink | null>('cloud_dir_link', { path })) ?? null,
  journalWrite: (relPath: string, content: string, savedHash: T.ContentHash | null) => call<null>('journal_write', { relPath, content, savedHash }),
  // Without `discard` an entry another running program wrote, or whose text is
  // not on disk yet, stays; the user's discard removes it whoever wrote it.
  journalClear: (relPath: string, discard = false) => call<null>('journal_clear', { relPath, discard }),
  journalListPending: () => call<T.PendingEntry[]>('journal_list_pending'),
  // `label`: the word of the copy's name, in the page's language.
  journalRecover: (relPath: string, label: string | null = null) => call<string>('journal_recover', { relPath, label }),
  // A version of a note kept among the vault's backups; answers the copy's path.
  keepNoteVersion: (path: string, content: string, reason: string) => call<string>('keep_note_version', { path, content, reason }),

  // ---- tasks and vault metadata ----
  contextCounts: (excludeFiles: string[] = [], todayIso: string) => call<T.ContextCount[]>('context_counts', { excludeFiles, todayIso }),
  countOpenTasks: () => call<number>('count_open_tasks'),
  countTasksForToday: (todayIso: string, excludePrefix: string | null) => call<number>('count_tasks_for_today', { todayIso, excludePrefix }),
  tasksForToday: (todayIso: string, excludePrefix: string | null) => call<T.TaskRow[]>('tasks_for_today', { todayIso, excludePrefix }),
  tasksForTag: (tag: string, todayIso: string, excludePrefix: string | null) => call<T.TaskRow[]>('tasks_for_tag', { tag, todayIso, excludePrefix }),
  tasksForFile: (file: string) => call<T.TaskRow[]>('tasks_for_file', { file }),
  searchTasks: (query: string, limit: number, excludePrefix: string | null) => call<T.TaskRow[]>('search_tasks', { query, limit, excludePrefix }),
  // The back end is never asked about no tasks at all.
  tagsForTasks: async (taskIds: Id[]): Promise<[Id, string][]> => (taskIds.length === 0 ? [] : call<[Id, string][]>('tags_for_tasks', { taskIds })),
  getContextMetadata: () => call<T.ContextMetadata>('get_context_metadata'),
  setContextEmoji: (tag: string, emoji: string | null) => call<T.ContextMetadata>('set_context_emoji', { tag, emoji }),
  setContextIcon: (tag: string, icon: string | null) => call<T.ContextMetadata>('set_context_icon', { tag, icon }),
  registerContext: (tag: string) => call<T.ContextMetadata>('register_context', { tag }),
  setContextOrders: (orders: [string, number][]) => call<T.ContextMetadata>('set_context_orders', { orders }),
  getTaskOrder: () => call<T.TaskOrder>('get_task_order'),
  setTaskOrder: (listKey: string, ids: Id[]) => call<null>('set_task_order', { listKey, ids }),
  getAreaMetadata: () => call<T.AreaMetadata>('get_area_metadata'),
  setAreaColor: (name: string, color: string) => call<T.AreaMetadata>('set_area_color', { name, color }),
  moveTaskLine: (source: string, line: number, expectedRaw: string, target: string, appendedLine: string) =>
    call<Json>('move_task_line', { source, line, expectedRaw, target, appendedLine }),
  readFrontmatterField: (path: string, key: string) => call<Json>('read_frontmatter_field', { path, key }),
  writeFrontmatterField: (path: string, key: string, value: Json) => call<null>('write_frontmatter_field', { path, key, value }),

  // ---- index and search ----
  scanVault: () => call<T.ScanVaultResult>('scan_vault'),
  searchFulltext: (query: string, limit = 50, options: { excludePrefix?: string | null; onlyPrefix?: string | null } = {}) =>
    call<T.SearchHit[]>('search_fulltext', {
      query,
      limit,
      excludePrefix: options.excludePrefix ?? null,
      onlyPrefix: options.onlyPrefix ?? null,
    }),
  listIndexedFiles: () => call<T.FileRow[]>('list_indexed_files'),
  inboundWikilinksFor: (path: string) => call<string[]>('inbound_wikilinks_for', { path }),

  // ---- vault settings, opening and view state ----
  pickVaultDir: async (title: string | null = null): Promise<string | null> => (await call<string | null>('pick_vault_dir', { title })) ?? null,
  openVault: (path: string) => call<T.OpenVaultResult>('open_vault', { path }),
  seedParaLayout: () => call<string[]>('seed_para_layout'),
  getUiSettings: () => call<T.UiSettings>('get_ui_settings'),
  updateSettings: (patch: Record<string, unknown>) => call<null>('update_settings', { patch }),
  setLocale: (locale: string) => call<null>('set_locale', { locale }),
  setPinnedTabs: (pinnedTabs: Json[], activeTabIndex: number) => call<null>('set_pinned_tabs', { pinnedTabs, activeTabIndex }),
  setLastActiveView: (view: Json) => call<null>('set_last_active_view', { view }),
  setLastSortBy: (view: string, sort: string) => call<null>('set_last_sort_by', { view, sort }),
  setLastSortByContextTag: (tag: string, sort: string) => call<null>('set_last_sort_by_context_tag', { tag, sort }),
  setDefaultSortBy: (view: string, sort: string) => call<null>('set_default_sort_by', { view, sort }),
  setHideCompleted: (view: string, hide: boolean) => call<null>('set_hide_completed', { view, hide }),
  setTreeExpanded: (path: string, expanded: boolean) => call<null>('set_tree_expanded', { path, expanded }),
  setSidebarCollapsed: (collapsed: boolean) => call<null>('set_sidebar_collapsed', { collapsed }),
  setFocusToastShown: () => call<null>('set_focus_toast_shown'),
  setProjectsViewMode: (mode: string) => call<null>('set_projects_view_mode', { mode }),
  setSpaltenColumnOrder: (order: string[]) => call<null>('set_spalten_column_order', { order }),
  setProjectRightPane: (folderPath: string, section: string) => call<null>('set_project_right_pane', { folderPath, section }),
  setProjectBentoLayout: (folderPath: string, pinned: boolean, colListWidth: number | null, colRightWidth: number | null) =>
    call<null>('set_project_bento_layout', { folderPath, pinned, colListWidth, colRightWidth }),
  setProjectActiveNote: (folderPath: string, activeNoteTabId: string | null) =>
    call<null>('set_project_active_note', { folderPath, activeNoteTabId }),
  setProjectNoteTabs: (folderPath: string, noteTabs: Json[]) => call<null>('set_project_note_tabs', { folderPath, noteTabs }),

  // ---- vault operations and trash ----
  // Every move and rename tells what it could not settle (ambiguous stems,
  // notes left unrewritten) as a toast, whichever view started it.
  renamePath: (from: string, toName: string) => call<T.RenameResult>('rename_path', { from, toName }).then(noticeRenameResult),
  renameProject: (folder: string, newName: string) => call<T.RenameResult>('rename_project', { folder, newName }).then(noticeRenameResult),
  renameArea: (name: string, newName: string) => call<T.RenameResult>('rename_area', { name, newName }).then(noticeRenameResult),
  movePathTo: (from: string, destParent: string, newName: string | null = null) =>
    call<T.RenameResult>('move_path_to', { from, destParent, newName }).then(noticeRenameResult),
  renameTag: (oldTag: string, newTag: string) => call<T.TagChangeResult>('rename_tag', { oldTag, newTag }),
  // Operations cut short (the program ended in the middle of one).
  listIncompleteOperations: () => call<T.IncompleteOperation[]>('list_incomplete_operations'),
  resolveIncompleteOperation: (id: string, action: 'finish' | 'restore') => call<T.OperationResolved>('resolve_incomplete_operation', { id, action }),
  // Without a tag to move them to, the tasks of a deleted tag go to the inbox.
  deleteTag: (tag: string, transferTo: string | null = null, moveToInbox: boolean = transferTo === null) =>
    call<T.TagChangeResult>('delete_tag', { tag, transferTo, moveToInbox }),
  deleteToTrash: (path: string) => call<T.TrashEntry>('delete_to_trash', { path }),
  deleteTaskToTrash: (file: string, line: number, expectedRaw: string | null = null) =>
    call<T.TrashEntry>('delete_task_to_trash', { file, line, expectedRaw }),
  restoreFromTrash: (id: string) => call<T.TrashMeta>('restore_from_trash', { id }),
  listTrash: () => call<T.TrashEntry[]>('list_trash'),
  deleteToOsTrash: (path: string) => call<null>('delete_to_os_trash', { path }),
  importExternalFile: (sourceAbs: string, destParent: string, onConflict: T.ImportConflictAction) =>
    call<T.ImportResult>('import_external_file', { sourceAbs, destParent, onConflict }),
  removeEmptyDir: (path: string) => call<null>('remove_empty_dir', { path }),
  deleteAreaFromProjects: (name: string, force: boolean) => call<T.DeleteAreaResult>('delete_area_from_projects', { name, force }),

  // ---- templates and layout migration ----
  listAreas: () => call<string[]>('list_areas'),
  createArea: (name: string) => call<T.CreatedArea>('create_area', { name }),
  createProject: (area: string, name: string, templateStem: string | null = null) =>
    call<T.CreatedProject>('create_project', { area, name, templateStem }),
  listProjectTemplates: () => call<T.ProjectTemplateInfo[]>('list_project_templates'),
  createProjectTemplate: (title: string) => call<T.ProjectTemplateInfo>('create_project_template', { title }),
  duplicateProjectTemplate: (stem: string, copySuffix: string) => call<T.ProjectTemplateInfo>('duplicate_project_template', { stem, copySuffix }),
  deleteProjectTemplate: (stem: string) => call<null>('delete_project_template', { stem }),
  resetProjectTemplate: (stem: string) => call<null>('reset_project_template', { stem }),
  detectLegacyLayout: () => call<T.LegacyDetection>('detect_legacy_layout'),
  migrateToPara: () => call<T.MigrationReport>('migrate_to_para'),
  dismissMigrationOffer: () => call<null>('dismiss_migration_offer'),

  // ---- reminders, local engine, chats, export, backgrounds ----
  remindersAuthStatus: () => call<string>('reminders_auth_status'),
  remindersRequestAccess: () => call<string>('reminders_request_access'),
  remindersMirrorNow: () => call<T.MirrorSummary>('reminders_mirror_now'),
  remindersSyncNow: () => call<T.TwoWaySummary>('reminders_sync_now'),
  remindersChangeToken: () => call<Id>('reminders_change_token'),
  remindersAssignBlockIds: () => call<T.BlockIdAssignment>('reminders_assign_block_ids'),
  localAiCatalog: () => call<T.LocalAiModelInfo[]>('local_ai_catalog'),
  localAiStatus: () => call<T.LocalAiStatus>('local_ai_status'),
  localAiInstall: (modelId: string) => call<T.LocalAiStatus>('local_ai_install', { modelId }),
  localAiUninstall: () => call<Json>('local_ai_uninstall'),
  readImageDataUrl: (path: string) => call<string>('read_image_data_url', { path }),
  readDocumentText: (path: string) => call<T.DocumentText>('read_document_text', { path }),
  kiChatList: () => call<T.ChatMeta[]>('ki_chat_list'),
  kiChatRead: (id: string) => call<T.ChatConversation>('ki_chat_read', { id }),
  kiChatSave: (chat: T.ChatConversation) => call<null>('ki_chat_save', { chat }),
  kiChatDelete: (id: string) => call<null>('ki_chat_delete', { id }),
  exportDocument: (content: string, title: string, format: T.ExportFormat, destPath: string, locale: string) =>
    call<null>('export_document', { content, title, format, destPath, locale }),
  unsplashSearch: (query: string, page: number) => call<T.UnsplashImage[]>('unsplash_search', { query, page }),
  unsplashDownload: (image: T.UnsplashImage, board: string) => call<string>('unsplash_download', { image, board }),
  unsplashStoreKey: (key: string) => call<null>('unsplash_store_key', { key }),
  importBackground: (sourcePath: string, board: string, ext: string) => call<string>('import_background', { sourcePath, board, ext }),
  clearBackground: (board: string) => call<null>('clear_background', { board }),
  readBackgroundMeta: (board: string) => call<T.BackgroundMeta | null>('read_background_meta', { board }),
};

export type Api = typeof api;
