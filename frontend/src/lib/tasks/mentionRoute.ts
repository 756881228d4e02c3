// Where an "@project" in a task's text sends the task, and what the user is
// told once it went there: the edit of a row and the inline add route alike.

import { routeByMention, type MentionRoute } from './capture';
import { displayName } from './pageTask';
import type { ToastRequest } from './taskActions';
import type { TaskListEnv } from './taskListController.svelte';

export function mentionRoute(env: TaskListEnv, text: string, from: string): MentionRoute {
  return routeByMention(text, env.activeProjects(), from, env.paths().singleActions);
}

// The toast after the task went where the route sends it; `routedKey` names
// the text for a project that was found.
export function routeToast(env: TaskListEnv, route: MentionRoute, routedKey: string): ToastRequest | null {
  if (route.kind === 'route') return { kind: 'success', message: env.t(routedKey, { project: displayName(route.projectName) }) };
  if (route.kind === 'fallback') {
    return { kind: 'info', message: env.t('mention.fallbackToSingleActions', { name: displayName(route.mentionedName) }) };
  }
  return null;
}
