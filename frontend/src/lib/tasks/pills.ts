// What the pills under a task show and where they lead.

import { accentCss, areaAccent } from '../projects/areaColor';
import { TASKS_FILE_SUFFIX } from '../projects/projects';
import { displayName, type PageTask } from './pageTask';

export interface ProjectPill {
  label: string;
  target: string;
  area: string | null;
}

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
    if (slash < 0 || !name.endsWith(TASKS_FILE_SUFFIX)) return null;
    target = `${task.file.slice(0, slash)}/${name.slice(0, -TASKS_FILE_SUFFIX.length)}.md`;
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

export interface AreaDot {
  // A CSS colour: a custom hex colour or a design-token variable.
  color: string;
  palette: string | null;
}

export function areaDot(area: string | null, storedColor: string | null | undefined): AreaDot {
  const accent = areaAccent(area ?? '', storedColor);
  return { color: accentCss(accent), palette: accent.kind === 'palette' ? accent.name : null };
}
