// Input rules by mode: the escaping of full mode (typed characters never
// create Markdown syntax) and the auto-pairs of source mode.

import { EditorSelection, Prec } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { fullModeBackspace } from './commands';
import { escapeTyped, wikilinkOpening } from './fullModeTyping';
import { inCode } from './preview';

function lineStartsInCode(view: EditorView, pos: number): boolean {
  return inCode(view.state, view.state.doc.lineAt(pos).from);
}

export const fullModeInput = [
  EditorView.inputHandler.of((view, from, to, text) => {
    if (text.length !== 1 && [...text].length !== 1) return false;
    if (view.composing || from !== to || inCode(view.state, from)) return false;
    const line = view.state.doc.lineAt(from);
    if (/^[ \t]*\|/.test(line.text)) return false;
    const before = line.text.slice(0, from - line.from);
    // A wikilink target is a file name: "My_Note" must stay as typed.
    if (insideOpenWikilink(before)) return false;
    const back = text === '[' ? wikilinkOpening(before) : null;
    const insert = back === null ? escapeTyped(before, text) : back === 0 ? text : '[[';
    if (insert === text) return false;
    view.dispatch({
      changes: { from: from - (back ?? 0), to, insert },
      selection: EditorSelection.cursor(from - (back ?? 0) + insert.length),
      userEvent: 'input.type',
      scrollIntoView: true,
    });
    return true;
  }),
  keymap.of([
    {
      key: 'Backspace',
      run: (view) => !lineStartsInCode(view, view.state.selection.main.head) && fullModeBackspace(view),
    },
  ]),
];

function insideOpenWikilink(before: string): boolean {
  const open = before.lastIndexOf('[[');
  return open >= 0 && !before.slice(open).includes(']]');
}

const WORD_BEFORE = /[\p{L}\p{N}_]$/u;

/**
 * What a typed character becomes in source mode, given the line's text
 * before and after the cursor: the text to insert with the cursor offset
 * in it, "step" over the equal next character, or null for plain typing.
 */
export function autoPair(before: string, after: string, ch: string): { insert: string; cursor: number } | 'step' | null {
  if (ch === '[') return before.endsWith('[') ? { insert: '[]]', cursor: 1 } : null;
  // The closing brackets of "[[" were typed for the user: typing them steps over.
  if (ch === ']') return after.startsWith(']') && insideOpenWikilink(before) ? 'step' : null;
  if (ch !== '*' && ch !== '`' && ch !== '_') return null;
  if (after.startsWith(ch)) return 'step';
  if (ch !== '`' && WORD_BEFORE.test(before)) return null;
  return { insert: ch + ch, cursor: 1 };
}

export const sourceAutoPairs = Prec.high(
  EditorView.inputHandler.of((view, from, to, text) => {
    if (text.length !== 1 || from !== to || view.state.selection.ranges.length > 1) return false;
    const line = view.state.doc.lineAt(from);
    const rule = autoPair(line.text.slice(0, from - line.from), line.text.slice(from - line.from), text);
    if (!rule) return false;
    if (rule === 'step') {
      view.dispatch({ selection: EditorSelection.cursor(from + 1), userEvent: 'select' });
    } else {
      view.dispatch({
        changes: { from, insert: rule.insert },
        selection: EditorSelection.cursor(from + rule.cursor),
        userEvent: 'input.type',
      });
    }
    return true;
  }),
);
