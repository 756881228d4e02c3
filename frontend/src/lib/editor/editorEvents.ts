// Page events raised by one editor. They are dispatched on the editor's own
// element and bubble to the window, so the host that owns the editor can
// tell its events from those of other mounted editors.

import type { EditorView } from '@codemirror/view';

export interface TableCellMenuDetail {
  x: number;
  y: number;
  tableFrom: number;
  row: number;
  col: number;
}

export interface TablePickerDetail {
  x: number;
  y: number;
}

export function emitEditorEvent(view: EditorView, name: string, detail: object): void {
  view.dom.dispatchEvent(new CustomEvent(name, { detail, bubbles: true }));
}
