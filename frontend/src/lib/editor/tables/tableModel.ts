// The pipe-table model: every table edit parses the raw table, changes the
// model and writes the whole table back re-formatted with padded columns.
// Cell texts keep their raw Markdown, escaped pipes included.

export type Align = '' | 'left' | 'center' | 'right';

export interface TableModel {
  aligns: Align[];
  header: string[];
  rows: string[][];
}

const emptyTable = (): TableModel => ({ aligns: [], header: [], rows: [] });

/** Splits one table line into its trimmed cells; "\|" stays in the cell. */
export function splitRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  const cells: string[] = [];
  let start = 0;
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '|' && s[i - 1] !== '\\') {
      cells.push(s.slice(start, i).trim());
      start = i + 1;
    }
  }
  cells.push(s.slice(start).trim());
  return cells;
}

function parseAlign(cell: string): Align {
  const left = cell.startsWith(':');
  const right = cell.endsWith(':');
  if (left && right) return 'center';
  if (right) return 'right';
  if (left) return 'left';
  return '';
}

export function parseTable(text: string): TableModel {
  const lines = text
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  if (lines.length < 2) return emptyTable();
  return {
    header: splitRow(lines[0]),
    aligns: splitRow(lines[1]).map(parseAlign),
    rows: lines.slice(2).map(splitRow),
  };
}

export function columnCount(t: TableModel): number {
  return Math.max(t.header.length, t.aligns.length, ...t.rows.map((r) => r.length), 1);
}

export function columnWidths(t: TableModel): number[] {
  const n = columnCount(t);
  const widths: number[] = [];
  for (let c = 0; c < n; c++) {
    widths.push(Math.max(3, (t.header[c] ?? '').length, ...t.rows.map((r) => (r[c] ?? '').length)));
  }
  return widths;
}

function pad(text: string, width: number, align: Align): string {
  const gap = Math.max(0, width - text.length);
  if (align === 'right') return ' '.repeat(gap) + text;
  if (align === 'center') {
    const before = Math.floor(gap / 2);
    return ' '.repeat(before) + text + ' '.repeat(gap - before);
  }
  return text + ' '.repeat(gap);
}

function alignCell(align: Align, w: number): string {
  switch (align) {
    case 'center':
      return ':' + '-'.repeat(Math.max(1, w - 2)) + ':';
    case 'right':
      return '-'.repeat(Math.max(2, w - 1)) + ':';
    case 'left':
      return ':' + '-'.repeat(Math.max(2, w - 1));
    default:
      return '-'.repeat(w);
  }
}

/** Writes the table with padded columns, lines joined by `sep`. */
export function formatTable(t: TableModel, sep = '\n'): string {
  const widths = columnWidths(t);
  const line = (cells: string[]) => '| ' + widths.map((w, c) => pad(cells[c] ?? '', w, t.aligns[c] ?? '')).join(' | ') + ' |';
  const alignLine = '| ' + widths.map((w, c) => alignCell(t.aligns[c] ?? '', w)).join(' | ') + ' |';
  return [line(t.header), alignLine, ...t.rows.map(line)].join(sep);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const emptyRow = (t: TableModel) => Array.from({ length: Math.max(1, t.header.length) }, () => '');

export function insertRow(t: TableModel, r: number, where: 'above' | 'below'): TableModel {
  const at = r < 0 ? 0 : clamp(where === 'above' ? r : r + 1, 0, t.rows.length);
  const rows = [...t.rows];
  rows.splice(at, 0, emptyRow(t));
  return { ...t, rows };
}

export function deleteRow(t: TableModel, r: number): TableModel {
  if (r < 0 || r >= t.rows.length) return t;
  return { ...t, rows: t.rows.filter((_, i) => i !== r) };
}

export function insertColumn(t: TableModel, c: number, where: 'left' | 'right'): TableModel {
  const at = clamp(where === 'left' ? c : c + 1, 0, t.header.length);
  const insert = <T>(list: T[], value: T) => {
    const out = [...list];
    while (out.length < at) out.push(value);
    out.splice(at, 0, value);
    return out;
  };
  return {
    header: insert(t.header, ''),
    aligns: insert<Align>(t.aligns, ''),
    rows: t.rows.map((row) => insert(row, '')),
  };
}

export function deleteColumn(t: TableModel, c: number): TableModel {
  if (t.header.length <= 1) return t;
  const drop = <T>(list: T[]) => list.filter((_, i) => i !== c);
  return { header: drop(t.header), aligns: drop(t.aligns), rows: t.rows.map(drop) };
}

export function setAlign(t: TableModel, c: number, align: Align): TableModel {
  const aligns = [...t.aligns];
  while (aligns.length < t.header.length) aligns.push('');
  aligns[c] = align;
  return { ...t, aligns };
}

/** The stored form of a cell text typed by the user: one line, pipes escaped once. */
export function escapeCell(text: string): string {
  return text
    .replace(/\r\n|\r|\n/g, ' ')
    .replace(/\\\|/g, '|')
    .replace(/\|/g, '\\|')
    .trim();
}

/** The text a cell editor shows for a stored cell: escaped pipes as typed. */
export function unescapeCell(raw: string): string {
  return raw.replace(/\\\|/g, '|');
}

export function setCell(t: TableModel, row: number, col: number, text: string): TableModel {
  const value = escapeCell(text);
  const fill = (cells: string[]) => {
    const out = [...cells];
    while (out.length <= col) out.push('');
    out[col] = value;
    return out;
  };
  if (row === -1) return { ...t, header: fill(t.header) };
  if (row < 0 || row >= t.rows.length) return t;
  return { ...t, rows: t.rows.map((r, i) => (i === row ? fill(r) : r)) };
}

/** A new table of `rows` body rows and `cols` columns with the given header texts. */
export function newTable(rows: number, cols: number, header: (n: number) => string): TableModel {
  const c = Math.max(1, cols);
  return {
    header: Array.from({ length: c }, (_, i) => header(i + 1)),
    aligns: [],
    rows: Array.from({ length: Math.max(0, rows) }, () => Array.from({ length: c }, () => '')),
  };
}
