// What a tab shows. Descriptors are stored unchanged in the vault settings
// (pinned tabs and the last active view), so their shape is a file format.

export type ViewDescriptor =
  | { type: 'inbox' }
  | { type: 'today' }
  | { type: 'single-actions' }
  | { type: 'projects-someday' }
  | { type: 'ki-chat'; conversationId?: string }
  | { type: 'context'; tag: string }
  | { type: 'projects-active'; mode: 'spalten' }
  | { type: 'para-explorer'; root: 'areas' | 'resources' | 'archive'; path?: string }
  | { type: 'editor'; filePath: string }
  | { type: 'project'; folderPath: string }
  | { type: 'note'; filePath: string; projectFolderPath: string }
  | { type: 'orphan'; oldView: ViewDescriptor; reason: 'deleted' };

export type ViewType = ViewDescriptor['type'];

// The list views a note or project opened from remembers as the route back.
export const LIST_VIEW_TYPES: readonly ViewType[] = ['inbox', 'today', 'context', 'single-actions'];

const isString = (v: unknown): v is string => typeof v === 'string';
const isOptString = (v: unknown) => v === undefined || isString(v);

// Rewrites a stored projects-board view of an older mode to the one mode left.
export function normaliseView(v: unknown): unknown {
  if (v && typeof v === 'object' && (v as { type?: unknown }).type === 'projects-active') {
    return { ...(v as object), mode: 'spalten' };
  }
  return v;
}

export function isValidView(v: unknown): v is ViewDescriptor {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  const d = v as Record<string, unknown>;
  switch (d.type) {
    case 'inbox':
    case 'today':
    case 'single-actions':
    case 'projects-someday':
      return true;
    case 'ki-chat':
      return isOptString(d.conversationId);
    case 'context':
      return isString(d.tag);
    case 'projects-active':
      return d.mode === 'spalten';
    case 'para-explorer':
      return (d.root === 'areas' || d.root === 'resources' || d.root === 'archive') && isOptString(d.path);
    case 'editor':
      return isString(d.filePath);
    case 'project':
      return isString(d.folderPath);
    case 'note':
      return isString(d.filePath) && isString(d.projectFolderPath);
    default:
      return false;
  }
}

const nfc = (s: string | undefined) => (s ?? '').normalize('NFC');

// Whether two descriptors show the same thing (which tab to activate).
export function viewsMatch(a: ViewDescriptor, b: ViewDescriptor): boolean {
  if (a.type !== b.type) return false;
  switch (a.type) {
    case 'context':
      return a.tag === (b as typeof a).tag;
    case 'projects-active':
      return a.mode === (b as typeof a).mode;
    case 'para-explorer':
      return a.root === (b as typeof a).root && nfc(a.path) === nfc((b as typeof a).path);
    case 'editor':
    case 'note':
      return nfc(a.filePath) === nfc((b as typeof a).filePath);
    case 'project':
      return nfc(a.folderPath) === nfc((b as typeof a).folderPath);
    default:
      return true;
  }
}

// History is stricter than matching: any difference in the JSON text counts.
export function isNewForHistory(current: ViewDescriptor, next: ViewDescriptor): boolean {
  return current.type !== next.type || JSON.stringify(current) !== JSON.stringify(next);
}

export function lastComponent(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

// The file a view edits, if any (editor and note tabs own a buffer).
export function editedFile(view: ViewDescriptor): string | null {
  return view.type === 'editor' || view.type === 'note' ? view.filePath : null;
}
