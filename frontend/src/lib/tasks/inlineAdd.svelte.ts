// The inline add of a list: its capture is appended to the list's note with
// the list's tags it lacks, or goes where its "@project" sends it. Date
// words become dates as the line is written; Backspace at the end of a
// capture token deletes the token whole.

import { convertDateTokens, missingTags, scanCaptureTokens } from './capture';
import { mentionRoute, routeToast } from './mentionRoute';
import type { ToastRequest } from './taskActions';
import { TaskField } from './taskField.svelte';
import type { ListCore } from './taskListController.svelte';
import { appendTaskLine } from './taskLines';

export class InlineAdd {
  readonly field: TaskField;

  constructor(
    private readonly list: ListCore,
    private readonly target: () => string,
    private readonly tags: () => string[],
  ) {
    this.field = new TaskField(list.env, list.triggers, {
      commit: () => void this.commit(),
      cancel: () => {
        this.field.reset();
        this.field.blur();
      },
      tokens: () => this.tokens,
    });
  }

  tokens = $derived.by(() =>
    scanCaptureTokens(this.field.text, new Date(), this.list.env.locale()).filter((t) => t.kind !== 'project' || this.list.triggers.includes('@')),
  );

  // Puts the focus in the field, the caret at the end, when it is shown.
  focus(): void {
    const end = this.field.text.length;
    if (this.field.focusNow(end)) this.field.cursor = end;
  }

  async commit(): Promise<void> {
    const target = this.target();
    if (!target) return;
    const env = this.list.env;
    const typed = this.field.text;
    const text = convertDateTokens(typed, new Date(), env.locale()).trim();
    if (text === '') return;
    const tags = missingTags(text, this.tags());
    let note = target;
    let body = text;
    let toast: ToastRequest | null = null;
    if (this.list.routing) {
      const route = mentionRoute(env, text, target);
      if (route.strippedText === '') return;
      note = route.targetPath;
      body = route.strippedText;
      toast = routeToast(env, route, 'mention.routedToProject');
    }
    this.field.reset();
    try {
      await appendTaskLine(env.api, note, body, tags);
      if (toast) env.toasts.push(toast);
    } catch (e) {
      this.field.reset(typed);
      console.error('inline-add failed:', e);
      env.toasts.push({ kind: 'error', message: env.t('toast.taskWriteFailed') });
    }
    void this.list.loadTasks();
  }

  applyMention(value: string): void {
    if (this.field.applyMention(value)) this.field.focusSoon(this.field.cursor);
  }
}
