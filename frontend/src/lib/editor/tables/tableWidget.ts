// Tables in the live modes: each table shows as a rendered block whose
// cells are edited in place, until a selection touches its lines.

import { type EditorState, type Range, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, WidgetType } from '@codemirror/view';
import { syntaxTree } from '@codemirror/language';
import { emitEditorEvent } from '../editorEvents';
import { renderCell } from './cellInline';
import { columnCount, parseTable, setCell, unescapeCell, type TableModel } from './tableModel';
import { widgetEnter, widgetTab, type CellTarget } from './tableNav';
import { editTable } from './tableEdit';
import { findTables, tableText } from './tableRanges';

/** The one cell to start editing once its table's widget is re-created. */
let pendingEdit: { tableFrom: number; row: number; col: number } | null = null;

const ALIGN_CSS: Record<string, string> = { left: 'left', center: 'center', right: 'right' };

function selectInCell(cell: HTMLElement, where: 'start' | 'end' | 'all'): void {
  const sel = window.getSelection();
  if (!sel) return;
  const r = document.createRange();
  r.selectNodeContents(cell);
  if (where !== 'all') r.collapse(where === 'start');
  sel.removeAllRanges();
  sel.addRange(r);
}

// The text of a cell when its edit began, for its undo.
const editStart = new WeakMap<HTMLElement, string>();

/**
 * The Ctrl keys of an edited cell that would otherwise act on the note:
 * select all, the document start and end, undo and redo. Answers whether
 * the key was one of them (handled here).
 */
function cellKey(cell: HTMLElement, e: KeyboardEvent): boolean {
  const key = e.key.toLowerCase();
  if (key === 'a') {
    selectInCell(cell, 'all');
    return true;
  }
  if (key === 'home' || key === 'end') {
    const sel = window.getSelection();
    if (e.shiftKey && sel && sel.rangeCount > 0 && cell.contains(sel.anchorNode)) {
      const edge = document.createRange();
      edge.selectNodeContents(cell);
      edge.collapse(key === 'home');
      sel.extend(edge.startContainer, edge.startOffset);
    } else selectInCell(cell, key === 'home' ? 'start' : 'end');
    return true;
  }
  if (key === 'z' || key === 'y') {
    const start = editStart.get(cell);
    if (key === 'z' && !e.shiftKey && start !== undefined && cell.textContent !== start) {
      cell.textContent = start;
      selectInCell(cell, 'end');
    }
    return true;
  }
  return false;
}

class TableWidget extends WidgetType {
  constructor(
    readonly text: string,
    readonly from: number,
  ) {
    super();
  }

  eq(o: TableWidget): boolean {
    return o.text === this.text && o.from === this.from;
  }

  toDOM(view: EditorView): HTMLElement {
    const model = parseTable(this.text);
    const wrap = document.createElement('div');
    wrap.className = 'cm-nb-table-wrap';
    const table = document.createElement('table');
    table.className = 'cm-nb-table';
    const cols = Math.max(1, model.header.length);
    const cellOf = (row: number, col: number): string => (row === -1 ? model.header[col] : model.rows[row]?.[col]) ?? '';
    const makeCell = (tag: 'th' | 'td', row: number, col: number) => {
      const cell = document.createElement(tag);
      cell.dataset.row = String(row);
      cell.dataset.col = String(col);
      const align = ALIGN_CSS[model.aligns[col] ?? ''];
      if (align) cell.style.textAlign = align;
      cell.append(...renderCell(cellOf(row, col)));
      return cell;
    };
    const head = table.createTHead().insertRow();
    for (let c = 0; c < cols; c++) head.append(makeCell('th', -1, c));
    const body = table.createTBody();
    model.rows.forEach((_, r) => {
      const tr = body.insertRow();
      for (let c = 0; c < cols; c++) tr.append(makeCell('td', r, c));
    });
    wrap.append(table);

    let editing: HTMLTableCellElement | null = null;
    let committing = false;
    const tableFrom = () => view.posAtDOM(wrap);
    const cellAt = (row: number, col: number) => table.querySelector<HTMLTableCellElement>(`[data-row="${row}"][data-col="${col}"]`);

    const startEditing = (cell: HTMLTableCellElement) => {
      editing = cell;
      const row = Number(cell.dataset.row);
      const col = Number(cell.dataset.col);
      cell.classList.add('cm-nb-cell-editing');
      try {
        cell.contentEditable = 'plaintext-only';
      } catch {
        cell.contentEditable = 'true';
      }
      if (cell.contentEditable !== 'plaintext-only') cell.contentEditable = 'true';
      cell.textContent = unescapeCell(cellOf(row, col));
      editStart.set(cell, cell.textContent);
      cell.focus();
      selectInCell(cell, 'end');
      document.addEventListener('selectionchange', keepSelectionInCell);
    };
    // The cell is an editing host inside the editor's own: the browser's
    // select-all and document-wide moves would reach the note's text, so
    // the selection is held inside the cell while it is edited.
    const keepSelectionInCell = () => {
      const cell = editing;
      if (!cell || !cell.isConnected) {
        document.removeEventListener('selectionchange', keepSelectionInCell);
        return;
      }
      const sel = window.getSelection();
      if (!sel || sel.rangeCount === 0) return;
      const inside = (n: Node | null) => !!n && cell.contains(n);
      if (!inside(sel.anchorNode) || !inside(sel.focusNode)) selectInCell(cell, 'all');
    };

    const stopEditing = (cell: HTMLTableCellElement) => {
      document.removeEventListener('selectionchange', keepSelectionInCell);
      cell.classList.remove('cm-nb-cell-editing');
      cell.removeAttribute('contenteditable');
      cell.replaceChildren(...renderCell(cellOf(Number(cell.dataset.row), Number(cell.dataset.col))));
    };

    // Commits the edited cell and goes on to `target` (or back to the editor).
    const commit = (target: CellTarget | null, refocusEditor: boolean) => {
      const cell = editing;
      if (!cell || committing) return;
      committing = true;
      editing = null;
      document.removeEventListener('selectionchange', keepSelectionInCell);
      const row = Number(cell.dataset.row);
      const col = Number(cell.dataset.col);
      const typed = (cell.textContent ?? '').replace(/\u00a0/g, ' ');
      const changedCell = typed !== unescapeCell(cellOf(row, col));
      const from = tableFrom();
      let changed = false;
      if (changedCell || target?.append) {
        // The rewrite re-creates the widget at once; it picks the target up.
        pendingEdit = target ? { tableFrom: from, row: target.row, col: target.col } : null;
        changed = editTable(view, from, (t: TableModel) => {
          let next = changedCell ? setCell(t, row, col, typed) : t;
          if (target?.append) {
            next = { ...next, rows: [...next.rows, Array.from({ length: columnCount(next) }, () => '')] };
          }
          return next;
        });
        if (!changed) pendingEdit = null;
      }
      committing = false;
      if (changed) {
        if (refocusEditor) view.focus();
        return;
      }
      stopEditing(cell);
      if (target) {
        const next = cellAt(target.row, target.col);
        if (next) startEditing(next);
      } else if (refocusEditor) view.focus();
    };

    table.addEventListener('mousedown', (e) => {
      const cell = (e.target as HTMLElement).closest<HTMLTableCellElement>('th, td');
      if (!cell || e.button !== 0) return;
      if (cell === editing) return;
      e.preventDefault();
      if (editing) {
        commit({ row: Number(cell.dataset.row), col: Number(cell.dataset.col), append: false }, false);
        return;
      }
      startEditing(cell);
    });
    table.addEventListener('contextmenu', (e) => {
      const cell = (e.target as HTMLElement).closest<HTMLTableCellElement>('th, td');
      if (!cell) return;
      e.preventDefault();
      emitEditorEvent(view, 'nb:table-cell-menu', {
        x: e.clientX,
        y: e.clientY,
        tableFrom: tableFrom(),
        row: Number(cell.dataset.row),
        col: Number(cell.dataset.col),
      });
    });
    table.addEventListener('keydown', (e) => {
      if (!editing) return;
      // Every key of an edited cell acts on the cell alone.
      e.stopPropagation();
      const row = Number(editing.dataset.row);
      const col = Number(editing.dataset.col);
      const mod = e.ctrlKey || e.metaKey;
      if (mod && !e.altKey && cellKey(editing, e)) {
        e.preventDefault();
      } else if (e.key === 'Tab') {
        e.preventDefault();
        const target = widgetTab(model, row, col, e.shiftKey ? -1 : 1);
        if (target) commit(target, false);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        commit(widgetEnter(model, row, col), false);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        commit(null, true);
      }
    });
    // The browser's own undo would replay edits of the note's text.
    table.addEventListener('beforeinput', (e) => {
      if (editing && (e.inputType === 'historyUndo' || e.inputType === 'historyRedo')) e.preventDefault();
    });
    table.addEventListener('focusout', (e) => {
      if (editing && e.target === editing) commit(null, false);
    });

    const pending = pendingEdit;
    if (pending && pending.tableFrom === this.from) {
      pendingEdit = null;
      setTimeout(() => {
        const cell = cellAt(pending.row, pending.col);
        if (cell && cell.isConnected) startEditing(cell);
      });
    }
    return wrap;
  }

  ignoreEvent(): boolean {
    return true;
  }
}

function buildTables(state: EditorState): DecorationSet {
  const decos: Range<Decoration>[] = [];
  for (const t of findTables(state)) {
    const { from, to } = t;
    const touched = state.selection.ranges.some((r) => r.from <= to && r.to >= from);
    if (touched) continue;
    decos.push(Decoration.replace({ widget: new TableWidget(tableText(state, t), from), block: true }).range(from, to));
  }
  return Decoration.set(decos, true);
}

/** The rendered tables of the live modes, with their ranges atomic. */
export const tableBlocks = StateField.define<DecorationSet>({
  create: buildTables,
  update(value, tr) {
    if (tr.docChanged || tr.selection || syntaxTree(tr.state) !== syntaxTree(tr.startState)) return buildTables(tr.state);
    return value;
  },
  provide: (f) => [EditorView.decorations.from(f), EditorView.atomicRanges.of((view) => view.state.field(f))],
});
