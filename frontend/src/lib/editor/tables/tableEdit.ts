// Table edits on a running editor: each parses the table at a position,
// changes the model and replaces the whole table in one change.

import { EditorSelection } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { formatTable, newTable, parseTable, type TableModel } from './tableModel';
import { tableAt, tableText, withPrefixes } from './tableRanges';

/**
 * Applies `op` to the table at `tableFrom` and writes it back re-formatted.
 * Answers whether the document changed (false also when no table is there).
 */
export function editTable(view: EditorView, tableFrom: number, op: (t: TableModel) => TableModel): boolean {
  const range = tableAt(view.state, tableFrom);
  if (!range) return false;
  const old = tableText(view.state, range);
  const model = parseTable(old);
  if (model.header.length === 0) return false;
  const text = formatTable(op(model));
  if (text === old) return false;
  view.dispatch({ changes: { from: range.from, to: range.to, insert: withPrefixes(range, text) }, userEvent: 'input' });
  return true;
}

/**
 * Inserts a new table at the cursor line: on a blank line it replaces the
 * text up to the cursor, elsewhere it goes on its own lines below.
 */
export function insertNewTable(view: EditorView, rows: number, cols: number, header: (n: number) => string): void {
  const state = view.state;
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  const table = formatTable(newTable(rows, cols, header));
  const blank = line.text.trim() === '';
  const change = blank ? { from: line.from, to: head, insert: table + '\n' } : { from: line.to, to: line.to, insert: '\n' + table + '\n' };
  const tableStart = blank ? line.from : line.to + 1;
  view.dispatch({
    changes: change,
    selection: EditorSelection.cursor(tableStart + 2),
    userEvent: 'input',
    scrollIntoView: true,
  });
  view.focus();
}
