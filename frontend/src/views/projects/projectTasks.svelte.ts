// The task list of a project view: the lines of its tasks note, added to at
// the end of that note, completed ones folded below. It lives as long as the
// view, so the pane's counts stand while the pane is closed, and loads again
// when the view shows another project.

import { loadFileTasks } from '../../lib/tasks/pageTask';
import { TaskListController } from '../../lib/tasks/taskListController.svelte';
import type { TaskNavigation } from '../../lib/tasks/env.svelte';
import { tabStore } from '../../lib/shell/session';
import { viewEnv } from '../tasks/viewSupport';

export function projectTaskList(tasksFile: () => string): { nav: Required<TaskNavigation>; controller: TaskListController } {
  const nav = {
    onOpenEditor: (file: string, line: number | null) => tabStore.openEditorFromList(file, line),
    onOpenContext: (tag: string) => tabStore.openContextFromList(tag),
    onOpenProject: (folder: string) => tabStore.openProjectFromList(folder),
  };
  const env = viewEnv(nav);
  const controller = new TaskListController(env, {
    load: (rowsFirst) => loadFileTasks(env.api, tasksFile(), rowsFirst),
    watcherShouldReload: () => true,
    inlineAddTarget: tasksFile,
    triggers: ['#', '/'],
    allowAtRouting: false,
    loadOnMount: false,
    // Completed tasks are always folded below the open ones.
    hideCompleted: () => true,
  });
  let loaded: string | null = null;
  $effect(() => {
    const file = tasksFile();
    if (file !== loaded) {
      loaded = file;
      void controller.loadTasks();
    }
  });
  return { nav, controller };
}
