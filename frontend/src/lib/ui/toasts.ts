// The toast stack: short success, information and error feedback, some with
// one action such as Undo. Each toast removes itself after its time.

import { get, writable } from 'svelte/store';

export type ToastKind = 'success' | 'info' | 'error';

export interface ToastAction {
  label: string;
  run: () => unknown;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  action?: ToastAction;
}

export const TOAST_MS = 3500;
export const TOAST_WITH_ACTION_MS = 6000;
// The undo toasts of project moves, archiving, area deletions and trashed task lines.
export const UNDO_TOAST_MS = 8000;

function createToastStore() {
  const toasts = writable<Toast[]>([]);
  const timers = new Map<number, ReturnType<typeof setTimeout>>();
  let nextId = 1;

  function dismiss(id: number) {
    clearTimeout(timers.get(id));
    timers.delete(id);
    toasts.update((all) => all.filter((t) => t.id !== id));
  }

  return {
    subscribe: toasts.subscribe,
    push(kind: ToastKind, message: string, options: { action?: ToastAction; durationMs?: number } = {}): number {
      const id = nextId++;
      const toast: Toast = { id, kind, message, ...(options.action ? { action: options.action } : {}) };
      toasts.update((all) => [...all, toast]);
      const ms = options.durationMs ?? (options.action ? TOAST_WITH_ACTION_MS : TOAST_MS);
      timers.set(
        id,
        setTimeout(() => dismiss(id), ms),
      );
      return id;
    },
    dismiss,
    all: (): Toast[] => get(toasts),
    // The action button: the toast goes first, so a slow action cannot be
    // started twice.
    runAction(id: number) {
      const toast = get(toasts).find((t) => t.id === id);
      dismiss(id);
      toast?.action?.run();
    },
  };
}

export const toastStore = createToastStore();
