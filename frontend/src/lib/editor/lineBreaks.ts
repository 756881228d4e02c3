// The document is always the exact file. CodeMirror splits lines at any
// break and joins them with "\n", so the breaks of the loaded text are kept
// in the state, one per line break, and new breaks take the note's
// separator. A note with CRLF or mixed line ends is written back as it came.

import { type EditorState, StateEffect, StateField } from '@codemirror/state';

export type LineSeparator = '\n' | '\r\n' | '\r';

/** The separator new line breaks get: CRLF if the text holds one, else CR if it holds one, else LF. */
export function detectSeparator(text: string): LineSeparator {
  if (text.includes('\r\n')) return '\r\n';
  if (text.includes('\r')) return '\r';
  return '\n';
}

interface LineBreaks {
  separator: LineSeparator;
  /** The break after each line but the last; entries equal to `separator` may be left out as null. */
  breaks: Array<LineSeparator | null>;
}

function breaksOf(text: string, separator: LineSeparator): LineBreaks {
  const breaks: Array<LineSeparator | null> = [];
  for (const m of text.matchAll(/\r\n|\r|\n/g)) {
    const sep = m[0] as LineSeparator;
    breaks.push(sep === separator ? null : sep);
  }
  return { separator, breaks };
}

/** Sets the line breaks from a freshly loaded text (the separator reset). */
export const resetLineBreaks = StateEffect.define<string>();

export const lineBreaks = StateField.define<LineBreaks>({
  create: (state) => ({ separator: '\n', breaks: new Array(state.doc.lines - 1).fill(null) }),
  update(value, tr) {
    for (const e of tr.effects) if (e.is(resetLineBreaks)) return breaksOf(e.value, detectSeparator(e.value));
    if (!tr.docChanged) return value;
    const edits: Array<{ at: number; removed: number; added: number }> = [];
    const old = tr.startState.doc;
    tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      const first = old.lineAt(fromA).number;
      edits.push({ at: first, removed: old.lineAt(toA).number - first, added: inserted.lines - 1 });
    });
    const breaks = [...value.breaks];
    // Later edits first, so the line numbers of the earlier ones stay valid.
    for (const e of edits.reverse()) {
      if (e.removed || e.added) breaks.splice(e.at - 1, e.removed, ...new Array(e.added).fill(null));
    }
    return { separator: value.separator, breaks };
  },
});

/** The note's text with its own line breaks. */
export function documentText(state: EditorState): string {
  const { separator, breaks } = state.field(lineBreaks, false) ?? { separator: '\n' as const, breaks: [] };
  const out: string[] = [];
  let i = 0;
  for (const line of state.doc.iterLines()) {
    if (i > 0) out.push(breaks[i - 1] ?? separator);
    out.push(line);
    i++;
  }
  return out.join('');
}
