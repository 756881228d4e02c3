// The hover preview of a wikilink target: which note it names, a few lines
// of its text, and for a project note its open tasks.

import { translate } from '../../i18n';
import { noteExcerpt } from '../../markdown/excerpt';
import type { MarkdownFile } from '../wikilinkCompletion';

export type PeekData =
  | { kind: 'broken'; title: string }
  | { kind: 'note'; title: string; paraPath: string; sizeBytes: number; preview: string }
  | { kind: 'project'; title: string; paraPath: string; sizeBytes: number; preview: string; openTasks: number; area: string };

export interface PeekApi {
  readFileContent(path: string): Promise<string>;
  tasksForFile(file: string): Promise<Array<{ done: boolean }>>;
}

const PREVIEW_LINES = 6;
export const foldName = (s: string) => s.normalize('NFC').toLowerCase();
const blanks = (s: string) => s.replace(/_/g, ' ');

// The files of each list by their folded stems, the first of a name kept: a
// large vault's list is folded once, not at every link the editor draws.
const byStem = new WeakMap<readonly MarkdownFile[], Map<string, MarkdownFile>>();

function stemIndex(files: readonly MarkdownFile[]): Map<string, MarkdownFile> {
  let index = byStem.get(files);
  if (!index) {
    index = new Map();
    for (const f of files) {
      const key = foldName(f.stem);
      if (!index.has(key)) index.set(key, f);
    }
    byStem.set(files, index);
  }
  return index;
}

/** The first Markdown file whose stem equals the trimmed target (NFC, lower case). */
export function fileForTarget(files: readonly MarkdownFile[], target: string): MarkdownFile | null {
  return stemIndex(files).get(foldName(target.trim())) ?? null;
}

/** Loads the peek of a target. */
export async function loadPeek(target: string, files: readonly MarkdownFile[], projectsRoot: string, api: PeekApi): Promise<PeekData> {
  const title = target.trim();
  const file = fileForTarget(files, title);
  if (!file) return { kind: 'broken', title };
  let content: string;
  try {
    content = await api.readFileContent(file.path);
  } catch {
    return { kind: 'broken', title };
  }
  const sizeBytes = new TextEncoder().encode(content).length;
  const preview = noteExcerpt(content, PREVIEW_LINES, translate('projectView.imageSnippet'));
  const parts = file.path.split('/');
  if (parts.length === 4 && parts[0] === projectsRoot && parts[3] === `${parts[2]}.md`) {
    const [root, area, name] = parts;
    let openTasks = 0;
    try {
      openTasks = (await api.tasksForFile(`${root}/${area}/${name}/${name}-Tasks.md`)).filter((t) => !t.done).length;
    } catch {
      openTasks = 0;
    }
    return { kind: 'project', title: blanks(name), paraPath: `${root} / ${blanks(area)}`, sizeBytes, preview, openTasks, area };
  }
  return { kind: 'note', title: file.stem, paraPath: parts.slice(0, -1).map(blanks).join(' / '), sizeBytes, preview };
}

/** "{n} B" below 1024 bytes, else whole kilobytes. */
export function peekSize(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${Math.round(bytes / 1024)} KB`;
}
