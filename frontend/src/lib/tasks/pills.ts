// What the pills under a task show and where they lead.

import { displayName, type PageTask } from './pageTask';

export interface ProjectPill {
  label: string;
  target: string;
  area: string | null;
}

const TASKS_SUFFIX = '-Tasks.md';

export function projectPillFor(
  task: Pick<PageTask, 'file' | 'project'>,
  inboxPath: string,
  singleActionsPath: string,
  singleActionsLabel: string,
): ProjectPill | null {
  if (task.file === inboxPath) return null;
  let target: string;
  let label: string;
  if (task.project) {
    const slash = task.file.lastIndexOf('/');
    const name = task.file.slice(slash + 1);
    if (slash < 0 || !name.endsWith(TASKS_SUFFIX)) return null;
    target = `${task.file.slice(0, slash)}/${name.slice(0, -TASKS_SUFFIX.length)}.md`;
    label = displayName(task.project);
  } else if (task.file === singleActionsPath) {
    target = singleActionsPath;
    label = singleActionsLabel;
  } else {
    return null;
  }
  return { label, target, area: target.split('/')[1] ?? null };
}

// Where a pill's target opens: a note in the editor, or a project's view.
export type PillTarget = { kind: 'editor'; path: string } | { kind: 'project'; folder: string };

export function pillTarget(path: string, singleActionsPath: string): PillTarget {
  if (path === singleActionsPath || !path.includes('/')) return { kind: 'editor', path };
  return { kind: 'project', folder: path.slice(0, path.lastIndexOf('/')) };
}

const DEFAULT_PALETTE: Record<string, string> = {
  berufliches: 'blue',
  gesundheit: 'sage',
  familie: 'sand',
  'someday-maybe': 'dusk',
};

export interface AreaDot {
  // A CSS colour: a custom hex colour or a design-token variable.
  color: string;
  palette: string | null;
}

export function areaDot(area: string | null, storedColor: string | null | undefined): AreaDot {
  if (storedColor && /^#[0-9a-f]{3,8}$/i.test(storedColor)) return { color: storedColor, palette: null };
  const palette = storedColor || DEFAULT_PALETTE[(area ?? '').toLowerCase()] || 'neutral';
  if (palette === 'neutral') return { color: 'var(--text-tertiary)', palette };
  // Rose and warn exist only as accent colours among the design tokens.
  const family = ['blue', 'sage', 'sand', 'rose', 'warn'].includes(palette) ? 'accent' : 'area';
  return { color: `var(--${family}-${palette})`, palette };
}
