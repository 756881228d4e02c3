// Records the back end answers with. Keys are camelCase except in `TaskRow`,
// `AppInfo` and `UnsplashImage`, which the back end sends in snake_case.
//
// 64-bit integers (content hashes, task ids) arrive as a bigint when they lie
// outside the range a number holds exactly, and as a number otherwise; they are
// passed back unchanged, never through arithmetic.

import type { Json } from '../json';

export type Int64 = number | bigint;
export type ContentHash = Int64;

export interface AppInfo {
  name: string;
  version: string;
  data_dir: string;
}

export interface TreeNode {
  kind: 'file' | 'dir';
  path: string;
  name: string;
  modified?: number;
  markdown?: boolean;
  size?: number;
  children?: TreeNode[];
}

// What `list_tree` answers: the root's own fields and every node below it,
// without children, in display order (see treeReply.ts).
export type TreeReply = Omit<TreeNode, 'children'> & { entries: Omit<TreeNode, 'children'>[] };

export interface FileWithHash {
  content: string;
  contentHash: ContentHash;
}

// A guarded write that found other text on disk: nothing was written.
export interface StaleConflict {
  externalContent: string;
  externalHash: ContentHash;
  // The note is no longer at its path.
  missing?: boolean;
  // The disk text is the Reminders synchronisation's own write.
  bySync?: boolean;
}

export interface SaveResult {
  path: string;
  bytesWritten: number;
  contentHash: ContentHash;
  stale?: StaleConflict | null;
}

export interface ResolvedVaultPath {
  inside: boolean;
  rel: string | null;
}

export interface CreatedPath {
  path: string;
}

export interface CloudDirLink {
  kind: string;
  url: string;
}

export interface PendingEntry {
  relPath: string;
  updatedAtMs: number;
  diskExists: boolean;
  chars: number;
}

export interface ContextCount {
  tag: string;
  open: number;
  total: number;
}

export interface TaskRow {
  id: Int64;
  file: string;
  line: number;
  block_id: string | null;
  text: string;
  done: boolean;
  due: string | null;
  prio: number | null;
  project: string | null;
  area: string | null;
  has_today_marker: boolean;
  raw: string;
  done_date: string | null;
  visible_from: string | null;
}

export interface ContextMetadata {
  version: number;
  tags: Record<string, { emoji?: string; icon?: string; order?: number }>;
}

export interface TaskOrder {
  version: number;
  lists: Record<string, Int64[]>;
}

export interface AreaMetadata {
  version: number;
  areas: Record<string, { color: string }>;
}

export interface ScanVaultResult {
  files: number;
  tasks: number;
  wikilinks: number;
  elapsedMs: number;
}

export interface SearchHit {
  path: string;
  snippet: string;
}

export interface FileRow {
  path: string;
  mtime: number;
  size: number;
}

export interface OpenVaultResult {
  root: string;
  metaDir: string;
  indexDb: string;
  createdMetaDir: boolean;
  createdSettings: boolean;
  seededPaths: string[];
}

export interface PinnedTab {
  [key: string]: Json;
}

export interface ProjectUiState {
  rightPaneSection?: string;
  noteTabs?: Json[];
  activeNoteTabId?: string;
  rightTilePinned?: boolean;
  colListWidth?: number;
  colRightWidth?: number;
}

export interface SidebarCounters {
  inbox: boolean;
  today: boolean;
  contexts: boolean;
  projects: boolean;
  areas: boolean;
  singleActions: boolean;
  someday: boolean;
}

export interface KiSettings {
  provider: string;
  anthropicModel: string;
  openaiModel: string;
  ollamaModel: string;
  scanProjects: string[];
  scanTrigger: string;
  spellMode: string;
  statusbarVisible: boolean;
  statusbarMode: string;
  requestsPerDay: number;
  excludeSensitive: boolean;
  alwaysAllowEdit: boolean;
  localWebSearch: boolean;
  [key: string]: Json;
}

export type BackgroundSpec = { [key: string]: Json };

// The reply of `get_ui_settings`; the settings store fills what it lacks.
export interface UiSettings {
  locale: string;
  attachmentsFolder: string;
  notesFolder: string;
  pinnedTabs: PinnedTab[];
  activeTabIndex: number;
  lastActiveView: Json;
  lastSortBy: { inbox?: string; singleActions?: string; contextListsByTag?: Record<string, string>; [k: string]: Json | undefined };
  hideCompleted: { [view: string]: boolean };
  defaultSortBy: { [view: string]: string };
  treeExpandedState: Record<string, boolean>;
  sidebarCollapsed: boolean;
  focusToastShown: boolean;
  sidebarCounters: SidebarCounters;
  projectUiState: Record<string, ProjectUiState>;
  inboxPath: string;
  singleActionsPath: string;
  projectsPath: string;
  areasPath: string;
  resourcesPath: string;
  archivePath: string;
  somedayDirPath: string;
  somedayFilePath: string;
  attachmentDropOnConflict: 'ask' | 'overwrite' | 'keepBoth' | 'skip';
  defaultProjectTemplate: string;
  keyboardHintsEnabled: boolean;
  simpleSaveMode: boolean;
  prereleaseUpdates: boolean;
  remindersTwoWayAutoSync: boolean;
  remindersSyncExcludedContexts: string[];
  projectsViewMode: string;
  editorDefaultMode: 'full' | 'live' | 'source';
  backgrounds: Record<string, BackgroundSpec>;
  spaltenColumnOrder: string[];
  ki: KiSettings;
}

export interface AmbiguousLink {
  linkText: string;
  candidates: string[];
  chosen: string;
  appearsIn: string[];
}

export interface RenameResult {
  from: string;
  to: string;
  linksRewritten: number;
  filesWithLinks: number;
  // Stems more than one note has; every link naming one was rewritten.
  ambiguousLinks?: AmbiguousLink[];
  // Notes another program kept writing to; their links were left as they are.
  notRewritten?: string[];
}

// A vault-wide operation the program did not finish (its backup's manifest
// is not marked complete).
export interface IncompleteOperation {
  id: string;
  operation: 'move' | 'rename-tag' | 'delete-tag' | string;
  label: string;
  from: string;
  to: string;
  notes: number;
  started: string;
}

export interface OperationResolved {
  rewritten: number;
  restored: number;
  leftAsIs: string[];
}

// Sent as "migration:progress" before each move of the migration and once at
// its end ("finished" true, "from" and "to" empty).
export interface MigrationProgress {
  done: number;
  total: number;
  from: string;
  to: string;
  finished: boolean;
}

export interface TagChangeResult {
  filesChanged: number;
  replacements: number;
  outcome: string;
  backupDir: string | null;
}

// One entry of the vault trash: a file or folder ("file") or a task line
// ("task", whose `originalPath` is the note it came from).
export interface TrashEntry {
  id: string;
  kind: string;
  originalPath: string;
  deletedAt: string;
  isFolder: boolean;
  // Task entries: the line as it was.
  rawLine?: string;
}

export interface TrashMeta {
  kind: string;
  [key: string]: Json;
}

export type ImportConflictAction = 'keepBoth' | 'overwrite' | 'skip';

export interface ImportResult {
  importedPath: string | null;
  conflicted: boolean;
}

export interface DeleteAreaResult {
  projectsDirRemoved: boolean;
  areasDirKept: boolean;
  hadProjectsInside: boolean;
  trashEntryId: string | null;
}

export interface CreatedArea {
  projectsDir: string;
  areasDir: string;
  areaNote: string | null;
}

export interface CreatedProject {
  projectDir: string;
  noteFile: string;
  tasksFile: string | null;
  attachmentsDir: string;
}

export interface ProjectTemplateInfo {
  stem: string;
  [key: string]: Json;
}

export interface LegacyDetection {
  eligible: boolean;
  mixedState: boolean;
  legacyPathsPresent: string[];
  userDismissed: boolean;
}

// Where a running migration stands: before each move, and once at the end.
export interface MigrationProgress {
  done: number;
  total: number;
  from: string;
  to: string;
  finished: boolean;
}

export interface MigrationReport {
  moves: Json[];
  totalLinksRewritten: number;
  backups: string[];
}

export interface MirrorSummary {
  created: number;
  updated: number;
  deleted: number;
  unchanged: number;
  duplicateBlockIds: number;
  skippedUntagged: number;
  openTasksWithoutId: number;
  errors: string[];
}

export interface TwoWaySummary extends MirrorSummary {
  markedDone: number;
  confirmedDeleted: number;
  captured: number;
  fieldsPulled: number;
  skippedUnconfirmed: number;
  // Store edits of a field that the vault's own edit of it overruled.
  overruled: number;
  // What the user should know of a run that went through (German, as the
  // run's errors): overruled values with the task and field, lists gone.
  warnings: string[];
  // The same, for the page to word in its language.
  notices?: RemindersNotice[];
  // Tasks brought back into the inbox for reminders edited in the task app.
  recaptured?: number;
}

export type RemindersNotice =
  | { kind: 'overruled'; task: string; field: 'title' | 'list' | 'due' | 'remindOn' | 'priority'; value: string | null }
  | { kind: 'movedBack'; task: string; list: string }
  | { kind: 'listGone'; list: string; tasks: number }
  | { kind: 'repeating'; count: number };

export interface BlockIdAssignment {
  assigned: number;
  skipped: number;
  filesTouched: number;
}

// A model the local engine can install: its download size in bytes and the
// memory it needs.
export interface LocalAiModelInfo {
  id: string;
  label: string;
  bytes: number;
  minRamGb: number;
}

export interface LocalAiStatus {
  installed: boolean;
  modelId: string | null;
  modelLabel: string | null;
  running: boolean;
}

export interface DocumentText {
  name: string;
  text: string;
  truncated: boolean;
}

export interface ChatMeta {
  id: string;
  [key: string]: Json;
}

export interface ChatConversation {
  id: string;
  [key: string]: Json;
}

export type ExportFormat = 'pdf' | 'docx';

export interface UnsplashImage {
  id: string;
  urls: { full: string; regular: string; small: string; thumb: string };
  user: { name: string; username: string; links: { html: string } };
  links: { html: string; download_location: string };
  alt_description?: string | null;
  width: number;
  height: number;
}

export interface BackgroundMeta {
  source: 'local' | 'unsplash';
  photographerName?: string;
  photographerUrl?: string;
  photoUrl?: string;
  [key: string]: Json | undefined;
}

// Error values other than plain message strings.
export interface KiErrorDto {
  code: string;
  message: string;
}

export interface UnsplashErrorPayload {
  kind: string;
  message: string;
  // Only for a rate limit the service announced an end of.
  retryAfter?: number;
}

// Payloads of back-end events.
export interface VaultChange {
  path: string;
  kind: 'upsert' | 'remove';
  // An upsert that is a rename inside the vault: the path it came from.
  from?: string;
}

export interface FileConflict {
  path: string;
  externalContent: string;
  externalHash: ContentHash;
}

export interface IndexProgress {
  processed: number;
  currentPath: string | null;
}

export interface LocalAiProgress {
  phase: string;
  received: number;
  total: number;
}
