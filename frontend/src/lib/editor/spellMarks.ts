// The marks of placed spelling corrections. Each document change maps them
// (text typed at a mark's edges stays outside it) and drops the ones whose
// text no longer is their word; a new list from the page replaces them.

import { isolateHistory } from '@codemirror/commands';
import { type ChangeDesc, type EditorState, type Range, StateEffect, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView } from '@codemirror/view';

export interface Correction {
  original: string;
  suggestions: string[];
  reason?: string;
  from: number;
  to: number;
}

export const setSpellCorrections = StateEffect.define<readonly Correction[]>();

/** Removes the marks for which the test holds (given each mark's current range). */
export const removeSpellMarks = StateEffect.define<(c: Correction) => boolean>();

class SpellMark {
  constructor(readonly correction: Correction) {}
}

function marksOf(list: readonly Correction[], docLength: number): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  for (const c of list) {
    if (c.from < c.to && c.to <= docLength) {
      ranges.push(
        Decoration.mark({ class: 'cm-nb-spell-error', inclusiveStart: false, inclusiveEnd: false, spell: new SpellMark(c) }).range(c.from, c.to),
      );
    }
  }
  return Decoration.set(ranges, true);
}

export const spellMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let marks = value;
    if (tr.docChanged) {
      marks = marks.map(tr.changes);
      const doc = tr.state.doc;
      tr.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
        marks = marks.update({
          filterFrom: fromB,
          filterTo: toB,
          filter: (from, to, deco) => from < to && doc.sliceString(from, to) === (deco.spec.spell as SpellMark).correction.original,
        });
      });
    }
    for (const e of tr.effects) {
      if (e.is(setSpellCorrections)) marks = marksOf(e.value, tr.state.doc.length);
      if (e.is(removeSpellMarks)) {
        const drop = e.value;
        marks = marks.update({ filter: (from, to, deco) => !drop({ ...(deco.spec.spell as SpellMark).correction, from, to }) });
      }
    }
    return marks;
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

/** A correction the editor applied: where its suggestion now stands, and what it replaced. */
export interface AppliedCorrection {
  from: number;
  to: number;
  original: string;
  inserted: string;
}

/**
 * Replaces, in one change, every correction whose range still holds its
 * original by its first suggestion; one undo step takes them all back.
 * Answers the corrections applied.
 */
export function applyCorrections(view: EditorView, list: readonly Correction[]): AppliedCorrection[] {
  const doc = view.state.doc;
  const changes = list
    .filter((c) => c.suggestions.length > 0 && c.to <= doc.length && doc.sliceString(c.from, c.to) === c.original)
    .sort((a, b) => b.from - a.from)
    .map((c) => ({ from: c.from, to: c.to, insert: c.suggestions[0], original: c.original }));
  if (!changes.length) return [];
  const set = view.state.changes(changes);
  view.dispatch({ changes: set, userEvent: 'input.spell', annotations: isolateHistory.of('full') });
  return changes.map((c) => {
    const from = set.mapPos(c.from, -1);
    return { from, to: from + c.insert.length, original: c.original, inserted: c.insert };
  });
}

/**
 * Puts the originals back, each at its place mapped through `since` (every
 * change made after they were applied), where that place still holds exactly
 * the inserted suggestion; other text, typed since, is never touched. One
 * change; answers the number put back.
 */
export function revertCorrections(view: EditorView, applied: readonly AppliedCorrection[], since: ChangeDesc): number {
  const doc = view.state.doc;
  const changes = applied
    .map((a) => ({ from: since.mapPos(a.from, 1), to: since.mapPos(a.to, -1), a }))
    .filter(({ from, to, a }) => to - from === a.inserted.length && to <= doc.length && doc.sliceString(from, to) === a.inserted)
    .map(({ from, to, a }) => ({ from, to, insert: a.original }));
  if (changes.length) view.dispatch({ changes, userEvent: 'input.spell.undo', annotations: isolateHistory.of('full') });
  return changes.length;
}

/** What a host that runs spell checks gives the editor and hears from it. */
export interface SpellHooks {
  readonly corrections: readonly Correction[];
  readonly autoApply: readonly Correction[];
  onLineLeave(line: { text: string; from: number; to: number }): void;
  onAutoApplied(count: number, applied: readonly AppliedCorrection[]): void;
  onAddToDictionary(word: string): void;
  onRemoved(correction: Correction): void;
  onDocChange(changes: ChangeDesc): void;
  onEditorApi(editorApi: { view: EditorView }): void;
}
