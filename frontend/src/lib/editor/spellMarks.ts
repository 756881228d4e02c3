// The marks of placed spelling corrections. Each document change maps them
// (a start moves left of an insertion, an end right) and drops the ones that
// became empty; a new list from the page replaces them.

import { type EditorState, type Range, StateEffect, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView } from '@codemirror/view';

export interface Correction {
  original: string;
  suggestions: string[];
  reason?: string;
  from: number;
  to: number;
}

export const setSpellCorrections = StateEffect.define<readonly Correction[]>();

class SpellMark {
  constructor(readonly correction: Correction) {}
}

function marksOf(list: readonly Correction[], docLength: number): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  for (const c of list) {
    if (c.from < c.to && c.to <= docLength) {
      ranges.push(
        Decoration.mark({ class: 'cm-nb-spell-error', inclusiveStart: false, inclusiveEnd: false, spell: new SpellMark(c) }).range(
          c.from,
          c.to,
        ),
      );
    }
  }
  return Decoration.set(ranges, true);
}

export const spellMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setSpellCorrections)) return marksOf(e.value, tr.state.doc.length);
    return tr.docChanged ? value.map(tr.changes) : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

/** The correction under a document position, with its current range. */
export function correctionAt(state: EditorState, pos: number): Correction | null {
  let found: Correction | null = null;
  state.field(spellMarks, false)?.between(pos, pos, (from, to, deco) => {
    const mark = deco.spec.spell as SpellMark | undefined;
    if (mark && from <= pos && pos <= to) found = { ...mark.correction, from, to };
  });
  return found;
}

/**
 * Replaces, in one change, every correction whose range still holds its
 * original by its first suggestion. Answers the number applied.
 */
export function applyCorrections(view: EditorView, list: readonly Correction[]): number {
  const doc = view.state.doc;
  const changes = list
    .filter((c) => c.suggestions.length > 0 && c.to <= doc.length && doc.sliceString(c.from, c.to) === c.original)
    .sort((a, b) => b.from - a.from)
    .map((c) => ({ from: c.from, to: c.to, insert: c.suggestions[0] }));
  if (changes.length) view.dispatch({ changes, userEvent: 'input.spell' });
  return changes.length;
}
