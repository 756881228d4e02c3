// The editor and its libraries are a chunk of their own, loaded when a note
// first opens, so that the start of the page does not evaluate them.

import type MarkdownEditor from './MarkdownEditor.svelte';

export type MarkdownEditorComponent = typeof MarkdownEditor;

let loaded: MarkdownEditorComponent | null = null;
let loading: Promise<MarkdownEditorComponent> | null = null;

/** The editor component once its chunk is evaluated, else null. */
export function loadedMarkdownEditor(): MarkdownEditorComponent | null {
  return loaded;
}

/**
 * Loads the editor's chunk once; every caller gets the same promise. A failed
 * load is forgotten so that the next note tries again.
 */
export function loadMarkdownEditor(): Promise<MarkdownEditorComponent> {
  loading ??= import('./MarkdownEditor.svelte').then(
    (m) => (loaded = m.default),
    (err: unknown) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}
