// The sort mode and hide flag a list reads from the vault settings.

import { isSortMode, type SortMode } from './grouping';

export type ListKind = 'inbox' | 'singleActions' | 'context';

export interface ListSettings {
  lastSortBy?: { inbox?: unknown; singleActions?: unknown; contextListsByTag?: Record<string, unknown> } | null;
  defaultSortBy?: { inbox?: unknown; singleActions?: unknown; context?: unknown } | null;
  hideCompleted?: { inbox?: unknown; singleActions?: unknown; contextLists?: unknown } | null;
}

const FALLBACK: Record<ListKind, SortMode> = { inbox: 'dueDate', singleActions: 'dueDate', context: 'project' };

// The last sort chosen for the list, else the default sort of the settings,
// else the list's own default. A stored value that is no sort mode counts as
// none.
export function sortFor(kind: ListKind, settings: ListSettings | null | undefined, tag = ''): SortMode {
  const last = kind === 'context' ? settings?.lastSortBy?.contextListsByTag?.[tag.toLowerCase()] : settings?.lastSortBy?.[kind];
  if (isSortMode(last)) return last;
  const fallback = settings?.defaultSortBy?.[kind];
  return isSortMode(fallback) ? fallback : FALLBACK[kind];
}

export function hideCompletedFor(kind: ListKind, settings: ListSettings | null | undefined): boolean {
  const key = kind === 'context' ? 'contextLists' : kind;
  return settings?.hideCompleted?.[key] === true;
}
