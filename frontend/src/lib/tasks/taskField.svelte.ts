// The one-line field of a task, as both the edit of a row and the inline add
// use it: its text and caret, the trigger at the caret whose picker is open,
// the triggers of the icon bar and the keys. What the two do differently
// comes in as hooks. The field owns no element: the view reports what was
// typed and where the caret stands, and lends the field its focus.

import {
  applyMention,
  findTrigger,
  insertTriggerAtEnd,
  isDeferAfterDue,
  tokenEndingAt,
  type ActiveTrigger,
  type CaptureToken,
  type DateKind,
  type Trigger,
} from './capture';
import type { TaskEnv } from './taskActions';

// The keys an open picker takes for itself.
const PICKER_KEYS = ['Enter', 'Tab', 'ArrowUp', 'ArrowDown', 'Escape'];

// What the field asks of the input that shows it.
export interface FieldView {
  focus(caret: number): void;
  blur(): void;
}

export interface FieldHooks {
  // Enter.
  commit(): void;
  // Escape.
  cancel(): void;
  // Each change typed into the field.
  typed?(): void;
  // The tokens that a Backspace at their end deletes whole.
  tokens?(): CaptureToken[];
}

export interface Selection {
  start: number;
  end: number;
}

export class TaskField {
  text = $state('');
  cursor = $state(0);
  scrollLeft = $state(0);
  // The trigger whose picker the user closed without a pick: it opens no
  // picker again until it is gone.
  dismissedAt = $state<number | null>(null);
  // The picker opened from the icon bar stands at its button, any other at
  // the field.
  fromIcon = $state(false);
  dateKind = $state<DateKind>('due');

  private view: FieldView | null = null;

  constructor(
    private readonly env: Pick<TaskEnv, 'toasts' | 't'>,
    readonly triggers: Trigger[],
    private readonly hooks: FieldHooks,
  ) {}

  mention: ActiveTrigger | null = $derived.by(() => {
    const m = findTrigger(this.text, this.cursor, this.triggers);
    return m && m.start !== this.dismissedAt ? m : null;
  });

  // Called by the input that shows the field; returns the detach.
  attach(view: FieldView): () => void {
    this.view = view;
    return () => {
      if (this.view === view) this.view = null;
    };
  }

  // Focuses the field once the page has drawn what just changed.
  focusSoon(caret: number): void {
    queueMicrotask(() => this.view?.focus(caret));
  }

  focusNow(caret: number): boolean {
    if (!this.view) return false;
    this.view.focus(caret);
    return true;
  }

  // Replaces the text, the caret at its end and no picker held closed.
  reset(text = ''): void {
    this.text = text;
    this.cursor = text.length;
    this.dismissedAt = null;
  }

  input(value: string, cursor: number): void {
    this.text = value;
    this.syncCursor(cursor);
    this.hooks.typed?.();
  }

  syncCursor(cursor: number): void {
    this.cursor = cursor;
    if (this.dismissedAt !== null && !this.triggers.includes(this.text[this.dismissedAt] as Trigger)) this.dismissedAt = null;
  }

  // Handles a key pressed in the field; true when it took the key (the view
  // then prevents what the key would do by itself).
  key(key: string, selection: Selection): boolean {
    if (this.mention && PICKER_KEYS.includes(key)) return false;
    if (key === 'Enter') {
      this.hooks.commit();
      return true;
    }
    if (key === 'Escape') {
      this.hooks.cancel();
      return true;
    }
    if (key === 'Backspace' && this.hooks.tokens && selection.start === selection.end) {
      const token = tokenEndingAt(this.hooks.tokens(), selection.start);
      if (!token) return false;
      this.text = this.text.slice(0, token.from) + this.text.slice(token.to);
      this.syncCursor(token.from);
      this.focusSoon(token.from);
      return true;
    }
    return false;
  }

  // Types a trigger at the end of the text, opening its picker.
  insertTrigger(trigger: Trigger, kind: DateKind, fromIcon: boolean): void {
    this.dateKind = kind;
    this.fromIcon = fromIcon;
    const next = insertTriggerAtEnd(this.text, trigger);
    this.text = next.text;
    this.dismissedAt = null;
    this.cursor = next.cursor;
    this.focusSoon(next.cursor);
  }

  // Puts the picker's choice in place of the trigger's word; returns the
  // trigger it replaced, or null when no picker was open.
  applyMention(value: string): ActiveTrigger | null {
    const m = this.mention;
    if (!m) return null;
    const next = applyMention(this.text, m, value, this.dateKind);
    if (m.trigger === '/') {
      if (isDeferAfterDue(next.text)) this.env.toasts.push({ kind: 'info', message: this.env.t('toast.deferAfterDue') });
      this.dateKind = 'due';
    }
    this.text = next.text;
    this.dismissedAt = m.start;
    this.fromIcon = false;
    this.cursor = next.cursor;
    return m;
  }

  closeMention(): void {
    const m = this.mention;
    if (m) this.dismissedAt = m.start;
    this.fromIcon = false;
  }

  blur(): void {
    this.view?.blur();
  }
}
