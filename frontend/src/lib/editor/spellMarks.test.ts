import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { correctionAt, removeSpellMarks, setSpellCorrections, spellMarks, type Correction } from './spellMarks';

const NOTE = 'first one\nteh second wrod\nthird';
const marked = (list: Correction[]) =>
  EditorState.create({ doc: NOTE, extensions: [spellMarks] }).update({ effects: setSpellCorrections.of(list) }).state;
const words = (state: EditorState) => {
  const out: string[] = [];
  state.field(spellMarks).between(0, state.doc.length, (from, to) => void out.push(state.sliceDoc(from, to)));
  return out;
};
const teh: Correction = { original: 'teh', suggestions: ['the'], from: 10, to: 13 };
const wrod: Correction = { original: 'wrod', suggestions: ['word'], from: 21, to: 25 };

describe('spell marks', () => {
  it.each([
    ['an edit above moves them', 0, 5, 'The 1st', ['teh', 'wrod']],
    ['text typed at a mark’s edges stays outside', 13, 13, 's', ['teh', 'wrod']],
    ['text typed right before a mark stays outside', 10, 10, 'x', ['teh', 'wrod']],
    ['an edit inside drops that mark', 11, 12, 'h', ['wrod']],
    ['an edit across two marks drops both', 12, 22, '', []],
    ['deleting a word drops its mark', 21, 25, '', ['teh']],
  ])('%s', (_, from, to, insert, expected) => {
    const state = marked([teh, wrod]).update({ changes: { from, to, insert } }).state;
    expect(words(state)).toEqual(expected);
  });

  it('answers the correction under a position with its current range, and removes marks on request', () => {
    let state = marked([teh, wrod]).update({ changes: { from: 0, insert: 'top\n' } }).state;
    expect(correctionAt(state, 15)).toEqual({ ...teh, from: 14, to: 17 });
    expect(correctionAt(state, 20)).toBeNull();
    state = state.update({ effects: removeSpellMarks.of((c) => c.original === 'teh') }).state;
    expect(words(state)).toEqual(['wrod']);
    state = state.update({ effects: setSpellCorrections.of([]) }).state;
    expect(words(state)).toEqual([]);
  });
});
