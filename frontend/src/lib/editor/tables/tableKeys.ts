// Table-aware keys in the raw text, active while the cursor is inside a
// table: Tab, Shift+Tab and Enter move between cells, Escape leaves.

import { EditorSelection, Prec } from '@codemirror/state';
import { type EditorView, keymap } from '@codemirror/view';
import { columnCount, formatTable, parseTable } from './tableModel';
import { rawCellOffset, rawColumn, rawMove, rawRow, type RawMove } from './tableNav';
import { prefixedOffset, tableAt, tableText, withPrefixes } from './tableRanges';

function move(view: EditorView, how: RawMove): boolean {
  const state = view.state;
  const sel = state.selection.main;
  const range = tableAt(state, sel.head);
  if (!range) return false;
  let model = parseTable(tableText(state, range));
  if (model.header.length === 0) return false;
  const line = state.doc.lineAt(sel.head);
  const prefix = range.prefixes[line.number - range.firstLine].length;
  const columns = columnCount(model);
  const col = rawColumn(line.text.slice(prefix), sel.head - line.from - prefix, columns);
  const target = rawMove(model, rawRow(line.number - range.firstLine), col, how, columns);
  if (target.append) model = { ...model, rows: [...model.rows, Array.from({ length: columns }, () => '')] };
  const text = formatTable(model);
  const cursor = prefixedOffset(range, text, rawCellOffset(model, target.row, target.col));
  view.dispatch({
    changes: { from: range.from, to: range.to, insert: withPrefixes(range, text) },
    selection: EditorSelection.cursor(range.from + cursor),
    userEvent: 'input',
    scrollIntoView: true,
  });
  return true;
}

function leave(view: EditorView): boolean {
  const state = view.state;
  const range = tableAt(state, state.selection.main.head);
  if (!range) return false;
  const model = parseTable(tableText(state, range));
  if (!model.header.length) return false;
  const text = withPrefixes(range, formatTable(model));
  const end = range.from + text.length;
  const atDocEnd = range.to >= state.doc.length;
  view.dispatch({
    changes: { from: range.from, to: range.to, insert: atDocEnd ? text + '\n' : text },
    selection: EditorSelection.cursor(end + 1),
    userEvent: 'input',
    scrollIntoView: true,
  });
  return true;
}

export const tableKeymap = Prec.highest(
  keymap.of([
    { key: 'Tab', run: (v) => move(v, 'next') },
    { key: 'Shift-Tab', run: (v) => move(v, 'previous') },
    { key: 'Enter', run: (v) => move(v, 'down') },
    { key: 'Escape', run: leave },
  ]),
);
