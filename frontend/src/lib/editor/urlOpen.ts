// Ctrl+click (the platform's command modifier) on a web address opens it in
// the browser; on raw "[[…]]" text it follows the wikilink.

import { EditorView } from '@codemirror/view';

const URL_RUN = /https?:\/\/[^\s<>"'`)\]}]*/g;

/** The address under line offset `offset`, trailing punctuation cut off, or null. */
export function urlAt(line: string, offset: number): string | null {
  for (const m of line.matchAll(URL_RUN)) {
    if (offset >= m.index && offset <= m.index + m[0].length) return m[0].replace(/[.,;:!?]+$/, '');
  }
  return null;
}

/** The wikilink target under line offset `offset` in raw text, or null. */
export function wikilinkTargetAt(line: string, offset: number): string | null {
  for (const m of line.matchAll(/\[\[[^\n]*?\]\]/g)) {
    if (offset >= m.index && offset <= m.index + m[0].length) {
      const inner = m[0].slice(2, -2);
      const target = inner.split('|')[0].trim();
      return target || null;
    }
  }
  return null;
}

export interface ClickTargets {
  openUrl: (url: string) => void;
  onNavigate?: (target: string) => void;
}

export function modClickHandler(targets: ClickTargets) {
  return EditorView.domEventHandlers({
    mousedown(event, view) {
      if (event.button !== 0 || !(event.ctrlKey || event.metaKey)) return false;
      const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
      if (pos == null) return false;
      const line = view.state.doc.lineAt(pos);
      const url = urlAt(line.text, pos - line.from);
      if (url) {
        event.preventDefault();
        targets.openUrl(url);
        return true;
      }
      const target = targets.onNavigate ? wikilinkTargetAt(line.text, pos - line.from) : null;
      if (target) {
        event.preventDefault();
        targets.onNavigate!(target);
        return true;
      }
      return false;
    },
  });
}
