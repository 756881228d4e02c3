// Dialogs opened from code rather than from markup: the app shell's creation
// dialogs, confirmations of menu actions. `DialogHost` shows them.

import type { Component } from 'svelte';
import { writable } from 'svelte/store';

export interface OpenDialog {
  id: number;
  // Any dialog component: its props are checked where it is written.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  component: Component<any>;
  props: Record<string, unknown>;
}

const open = writable<OpenDialog[]>([]);
let nextId = 1;

export const openDialogs = { subscribe: open.subscribe };

// Shows `component` with `props` plus an `onClose` that removes it (after
// calling the caller's own `onClose`, if any). Answers that close function.
// The component's props are checked where it is written; here they pass through.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function showDialog(component: Component<any>, props: Record<string, unknown> & { onClose?: () => void }): () => void {
  const id = nextId++;
  const close = () => {
    open.update((all) => all.filter((d) => d.id !== id));
    props.onClose?.();
  };
  open.update((all) => [...all, { id, component, props: { ...props, onClose: close } }]);
  return close;
}
