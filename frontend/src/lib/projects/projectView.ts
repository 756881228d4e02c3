// What the project view derives from its folder and the tree: the notes it
// lists, their modification labels and snippets, the exported text, and the
// column widths it keeps.

import type { TreeNode } from '../api';
import type { MessageValues } from '../i18n';
import { findNode } from '../shell/sidebarRows';
import { displayName } from './projects';
import { isMarkdownName } from '../vaultPath';

export interface ProjectNote {
  id: string;
  title: string;
  isMain: boolean;
  modified: number | null;
}

export interface ProjectPaths {
  name: string;
  area: string;
  tasksFile: string;
  mainNote: string;
  notesFolder: string;
  attachmentsFolder: string;
}

export function projectPaths(folderPath: string, notesFolder: string | null, attachmentsFolder: string | null): ProjectPaths {
  const parts = folderPath.split('/');
  const name = parts[parts.length - 1];
  return {
    name,
    area: parts.length >= 2 ? parts[parts.length - 2] : '',
    tasksFile: `${folderPath}/${name}-Tasks.md`,
    mainNote: `${folderPath}/${name}.md`,
    notesFolder: `${folderPath}/${notesFolder || 'Notes'}`,
    attachmentsFolder: `${folderPath}/${attachmentsFolder || 'Attachments'}`,
  };
}

// The main note first (listed whether or not it exists), then the Markdown
// files directly in the notes folder: the stored order first, the rest by title.
export function noteList(root: TreeNode | null, paths: ProjectPaths, storedOrder: readonly unknown[], locale?: string): ProjectNote[] {
  const main = root ? findNode(root, paths.mainNote) : null;
  const notes: ProjectNote[] = ((root ? findNode(root, paths.notesFolder)?.children : null) ?? [])
    .filter((c) => c.kind === 'file' && isMarkdownName(c.name))
    .map((c) => ({ id: c.path, title: displayName(c.name.slice(0, -3)), isMain: false, modified: c.modified ?? null }));
  const stored = storedOrder.filter((p): p is string => typeof p === 'string');
  const first = stored.map((p) => notes.find((n) => n.id === p)).filter((n): n is ProjectNote => !!n);
  const rest = notes.filter((n) => !stored.includes(n.id)).sort((a, b) => a.title.toLowerCase().localeCompare(b.title.toLowerCase(), locale));
  return [{ id: paths.mainNote, title: displayName(paths.name), isMain: true, modified: main?.modified ?? null }, ...first, ...rest];
}

const pad2 = (n: number) => String(n).padStart(2, '0');
const localDay = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;

export type ModifiedLabel = { kind: 'today' | 'yesterday'; time: string } | { kind: 'daysAgo'; days: number } | { kind: 'date'; date: string };

// Today and yesterday with the time, 2 to 7 calendar days as a count, older as DD.MM.YYYY.
export function modifiedLabel(seconds: number, now: Date = new Date()): ModifiedLabel {
  const d = new Date(seconds * 1000);
  const days = localDay(now) - localDay(d);
  const time = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  if (days === 0) return { kind: 'today', time };
  if (days === 1) return { kind: 'yesterday', time };
  if (days >= 2 && days <= 7) return { kind: 'daysAgo', days };
  return { kind: 'date', date: `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}.${d.getFullYear()}` };
}

export function formatModified(label: ModifiedLabel, t: (key: string, values?: MessageValues) => string): string {
  switch (label.kind) {
    case 'today':
      return `${t('due.today')}, ${label.time}`;
    case 'yesterday':
      return `${t('due.yesterday')}, ${label.time}`;
    case 'daysAgo':
      return t('fileMeta.daysAgo', { n: label.days });
    case 'date':
      return label.date;
  }
}

// The lines of a note its card shows.
export const SNIPPET_LINES = 3;

export function exportSections(notes: { title: string; content: string }[]): string {
  return notes.map((n) => `# ${n.title}\n\n${n.content.trim()}`).join('\n\n---\n\n');
}

export const NOTES_WIDTH = { default: 220, min: 180, max: 320 } as const;
export const RIGHT_WIDTH = { default: 300, min: 240, max: 400 } as const;

export const clampWidth = (w: number, bounds: { min: number; max: number }) => Math.round(Math.min(bounds.max, Math.max(bounds.min, w)));

// What the layout setter stores for a width: nothing when it is the default.
export const storedWidth = (w: number, bounds: { default: number }) => (w === bounds.default ? null : w);
