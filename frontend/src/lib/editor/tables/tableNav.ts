// Moving between the cells of a table, in the rendered widget (rows from -1
// for the header) and in the raw text (rows from 0 for the header).

import { columnWidths, type TableModel } from './tableModel';

export interface CellTarget {
  row: number;
  col: number;
  /** The move went past the last row: append an empty row first. */
  append: boolean;
}

/** Tab / Shift+Tab in the widget: linear through every cell, header included. */
export function widgetTab(t: TableModel, row: number, col: number, delta: 1 | -1): CellTarget | null {
  const f = Math.max(1, t.header.length);
  const index = (row + 1) * f + col + delta;
  if (index < 0) return null;
  if (index >= (t.rows.length + 1) * f) return { row: t.rows.length, col: 0, append: true };
  return { row: Math.floor(index / f) - 1, col: index % f, append: false };
}

/** Enter in the widget: the same column of the next row. */
export function widgetEnter(t: TableModel, row: number, col: number): CellTarget {
  return { row: row + 1, col, append: row + 1 >= t.rows.length };
}

/** The unescaped pipes before `offset` on a raw table line, minus one. */
export function rawColumn(line: string, offset: number, columns: number): number {
  let pipes = 0;
  for (let i = 0; i < offset && i < line.length; i++) if (line[i] === '|' && line[i - 1] !== '\\') pipes++;
  return Math.min(Math.max(pipes - 1, 0), Math.max(columns - 1, 0));
}

/** The raw row of a table line: 0 for the header and alignment lines, k-1 below. */
export function rawRow(lineIndex: number): number {
  return lineIndex < 2 ? 0 : lineIndex - 1;
}

export type RawMove = 'next' | 'previous' | 'down';

/** A move in the raw text; rows count the header as 0 and body rows from 1. */
export function rawMove(t: TableModel, row: number, col: number, move: RawMove, columns: number): CellTarget {
  const lastRow = t.rows.length;
  let r = row;
  let c = col;
  if (move === 'next') {
    c++;
    if (c >= columns) {
      c = 0;
      r++;
    }
  } else if (move === 'previous') {
    c--;
    if (c < 0) {
      if (r === 0) c = 0;
      else {
        r--;
        c = columns - 1;
      }
    }
  } else {
    r++;
    c = 0;
  }
  return { row: r, col: c, append: r > lastRow };
}

/**
 * The offset inside formatted table text where a raw cell starts, just
 * behind its "| ". `lineSepLength` is the length of a line break.
 */
export function rawCellOffset(t: TableModel, row: number, col: number, lineSepLength = 1): number {
  const widths = columnWidths(t);
  const lineLength = 4 + widths.reduce((s, w) => s + w, 0) + 3 * (widths.length - 1);
  const lineIndex = row === 0 ? 0 : row + 1;
  let offset = lineIndex * (lineLength + lineSepLength) + 2;
  for (let c = 0; c < col; c++) offset += widths[c] + 3;
  return offset;
}
