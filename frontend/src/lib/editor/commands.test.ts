import { EditorSelection, EditorState, type StateCommand } from '@codemirror/state';
import { describe, expect, test } from 'vitest';
import {
  continueList,
  fullModeBackspace,
  indentLines,
  insertRule,
  insertWikilink,
  outdentLines,
  setHeading,
  toggleBulletList,
  toggleChecklist,
  toggleCodeBlock,
  toggleComment,
  toggleNumberedList,
  toggleQuote,
  toggleWrap,
} from './commands';

// Documents mark the selection with "«" … "»", or "|" for a cursor.
function stateOf(marked: string): EditorState {
  const cursor = marked.indexOf('|');
  if (cursor >= 0) {
    return EditorState.create({ doc: marked.replace('|', ''), selection: EditorSelection.cursor(cursor) });
  }
  const from = marked.indexOf('«');
  const to = marked.indexOf('»') - 1;
  return EditorState.create({ doc: marked.replace('«', '').replace('»', ''), selection: EditorSelection.range(from, to) });
}

function marked(state: EditorState): string {
  const { from, to } = state.selection.main;
  const doc = state.doc.toString();
  if (from === to) return doc.slice(0, from) + '|' + doc.slice(from);
  return doc.slice(0, from) + '«' + doc.slice(from, to) + '»' + doc.slice(to);
}

function run(cmd: StateCommand, doc: string): string {
  let state = stateOf(doc);
  cmd({ state, dispatch: (tr) => (state = tr.state) });
  return marked(state);
}

describe('editing commands', () => {
  test.each<[string, StateCommand, string, string]>([
    ['bold on an empty selection', toggleWrap('**', '**'), 'a |b', 'a **|**b'],
    ['bold again removes it', toggleWrap('**', '**'), 'a **|**b', 'a |b'],
    ['italic around a selection', toggleWrap('*', '*'), 'a «word» b', 'a *«word»* b'],
    ['strike off a wrapped selection', toggleWrap('~~', '~~'), 'a ~~«word»~~ b', 'a «word» b'],
    ['wikilink on an empty selection', insertWikilink, 'see |', 'see [[|]]'],
    ['wikilink around a selection', insertWikilink, 'see «Note»', 'see [[Note|]]'],
    ['heading 2 on level 3', setHeading(2), '### Ti|tle', '## Ti|tle'],
    ['heading 0 removes the marker', setHeading(0), '## Ti|tle', 'Ti|tle'],
    ['heading 1 on plain text', setHeading(1), 'Ti|tle', '# Ti|tle'],
    ['bullet toggle on plain lines', toggleBulletList, '«a\nb»', '- «a\n- b»'],
    ['bullet toggle off', toggleBulletList, '- «a\n- b»', '«a\nb»'],
    ['checklist over a bullet and a plain line', toggleChecklist, '- «a\nb»', '- [ ] «a\n- [ ] b»'],
    ['checklist again removes the boxes', toggleChecklist, '- [ ] «a\n- [x] b»', '«a\nb»'],
    ['checklist keeps the indent of a numbered line', toggleChecklist, '  1. |a', '  - [ ] |a'],
    ['numbered on three plain lines', toggleNumberedList, '«a\nb\nc»', '1. «a\n1. b\n1. c»'],
    ['quote toggle', toggleQuote, '|a', '> |a'],
    ['quote toggle off', toggleQuote, '> |a', '|a'],
    ['rule on a blank line', insertRule, 'a\n|', 'a\n---\n|'],
    ['rule below a text line', insertRule, 'a|b', 'ab\n---\n|'],
    ['comment on', toggleComment, 'no|te', '<!-- no|te -->'],
    ['comment off', toggleComment, '<!-- no|te -->', 'no|te'],
  ])('%s', (_name, cmd, before, after) => expect(run(cmd, before)).toBe(after));

  test('code block wraps the lines and puts the cursor where the language goes', () => {
    expect(run(toggleCodeBlock, 'x\n«a\nb»')).toBe('x\n```|\na\nb\n```');
  });
  test('code block inside fences removes them', () => {
    expect(run(toggleCodeBlock, '```\n|a\n```')).toBe('|a');
  });
});

describe('lists', () => {
  test.each([
    ['indent renumbers under the new indent', indentLines, '1. a\n2. |b', '1. a\n  1. |b'],
    ['outdent renumbers the level it joins', outdentLines, '1. a\n  1. |b\n2. c', '1. a\n2. |b\n3. c'],
    ['a bullet between levels restarts deeper counters', indentLines, '1. a\n  1. b\n- c\n  5. |d', '1. a\n  1. b\n- c\n    1. |d'],
    ['Enter after a checked task opens a box', continueList, '- [x] done|', '- [x] done\n- [ ] |'],
    ['Enter on an empty task clears it', continueList, 'a\n- [ ] |', 'a\n|'],
    ['Enter on a bullet keeps its marker', continueList, '  * item|', '  * item\n  * |'],
    ['Enter on a numbered line renumbers the rest', continueList, '1. a|\n2. b', '1. a\n2. |\n3. b'],
    ['Enter on an empty number clears it', continueList, '1. a\n2. |', '1. a\n|'],
  ])('%s', (_name, cmd, before, after) => expect(run(cmd, before)).toBe(after));

  test('Enter outside a list is left to the editor', () => {
    const state = stateOf('plain|');
    expect(continueList({ state, dispatch: () => {} })).toBe(false);
  });
});

describe('full-mode Backspace at a block prefix', () => {
  test.each([
    ['level two becomes level one', '## |Title', '# |Title'],
    ['level one loses its marker', '# |Title', '|Title'],
    ['a task becomes a bullet', '  - [x] |done', '  - |done'],
    ['a quote marker goes', '> |quoted', '|quoted'],
    ['a number goes, its indent stays', '  3. |x', '  |x'],
    ['at the hidden line start a heading still loses a level', '|## Title', '# |Title'],
    ['at the hidden line start a task still becomes a bullet', '|- [ ] x', '- |x'],
  ])('%s', (_name, before, after) => expect(run(fullModeBackspace, before)).toBe(after));

  test('inside the text, or at the start of a line without a prefix, it does nothing', () => {
    for (const text of ['## Ti|tle', 'a\n|b']) expect(fullModeBackspace({ state: stateOf(text), dispatch: () => {} })).toBe(false);
  });
});
