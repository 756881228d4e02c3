// What the list views share: how a view's environment is built from the page
// and where the targets of pills open.

import { toastStore } from '../../lib/ui';
import { createTaskListEnv, taskPaths, type TaskNavigation } from '../../lib/tasks/env.svelte';
import { pillTarget } from '../../lib/tasks/pills';
import type { Toaster } from '../../lib/tasks/taskActions';
import type { TaskListEnv } from '../../lib/tasks/taskListController.svelte';

const pageToaster: Toaster = {
  push: ({ kind, message, action, durationMs }) => void toastStore.push(kind, message, { action, durationMs }),
};

export function viewEnv(nav: TaskNavigation): TaskListEnv {
  return createTaskListEnv(pageToaster, nav);
}

// A pill's project target: the single actions and top-level notes open in the
// editor, a project's main note opens its project view.
export function openPillTarget(nav: TaskNavigation, path: string): void {
  const target = pillTarget(path, taskPaths().singleActions);
  if (target.kind === 'editor') nav.onOpenEditor?.(target.path, null);
  else nav.onOpenProject?.(target.folder);
}
