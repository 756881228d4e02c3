// The document is always the exact file. CodeMirror splits lines at any
// break and joins them with "\n", so the breaks of the loaded text are kept
// in the state, one per line break, and new breaks take the note's
// separator. A note with CRLF or mixed line ends is written back as it came.

import { invertedEffects } from '@codemirror/commands';
import { type EditorState, StateEffect, StateField, type Transaction } from '@codemirror/state';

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

/**
 * Puts back the breaks a change removed, carried by its undo (and redo): the
 * breaks of the lines starting at `pos` in the restored text.
 */
const restoreBreaks = StateEffect.define<{ pos: number; breaks: Array<LineSeparator | null> }>({
  map: (v, mapping) => ({ pos: mapping.mapPos(v.pos, -1), breaks: v.breaks }),
});

interface LineEdit {
  /** Line number (in the old text) where the change starts. */
  at: number;
  removed: number;
  added: number;
}

function lineEdits(tr: Transaction): LineEdit[] {
  const edits: LineEdit[] = [];
  const old = tr.startState.doc;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    const first = old.lineAt(fromA).number;
    edits.push({ at: first, removed: old.lineAt(toA).number - first, added: inserted.lines - 1 });
  });
  return edits;
}

export const lineBreaks = StateField.define<LineBreaks>({
  create: (state) => ({ separator: '\n', breaks: new Array(state.doc.lines - 1).fill(null) }),
  update(value, tr) {
    for (const e of tr.effects) if (e.is(resetLineBreaks)) return breaksOf(e.value, detectSeparator(e.value));
    if (!tr.docChanged) return value;
    const breaks = [...value.breaks];
    // Later edits first, so the line numbers of the earlier ones stay valid.
    for (const e of lineEdits(tr).reverse()) {
      if (e.removed || e.added) breaks.splice(e.at - 1, e.removed, ...new Array(e.added).fill(null));
    }
    for (const e of tr.effects) {
      if (!e.is(restoreBreaks)) continue;
      const first = tr.state.doc.lineAt(e.value.pos).number;
      e.value.breaks.forEach((b, i) => {
        if (first - 1 + i < breaks.length) breaks[first - 1 + i] = b;
      });
    }
    return { separator: value.separator, breaks };
  },
});

// An undone deletion brings its lines back with the breaks they had.
const breaksThroughHistory = invertedEffects.of((tr) => {
  const value = tr.startState.field(lineBreaks, false);
  if (!value || !tr.docChanged) return [];
  const effects: StateEffect<unknown>[] = [];
  tr.changes.iterChanges((fromA, toA) => {
    const old = tr.startState.doc;
    const first = old.lineAt(fromA).number;
    const removed = old.lineAt(toA).number - first;
    const kept = value.breaks.slice(first - 1, first - 1 + removed);
    // The inverse is applied to the new text; its positions are those of the old one.
    if (kept.some((b) => b !== null)) effects.push(restoreBreaks.of({ pos: fromA, breaks: kept }));
  });
  return effects;
});

/** The line-break field with its history support. */
export const lineBreakTracking = [lineBreaks, breaksThroughHistory];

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
