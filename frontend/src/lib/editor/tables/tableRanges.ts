// Finding the pipe tables of a document in its Markdown syntax tree. A table
// may sit in a list item or a quote: each of its lines then starts with the
// container's prefix (indentation, quote markers, the item's marker), which
// every table edit keeps.

import { syntaxTree } from '@codemirror/language';
import type { EditorState } from '@codemirror/state';

export interface TableRange {
  /** The whole lines of the table, prefixes included. */
  from: number;
  to: number;
  /** 1-based line numbers of the header and of the last row. */
  firstLine: number;
  lastLine: number;
  /** Per line, the text before the table's own text. */
  prefixes: string[];
}

const CONTAINERS = new Set(['Document', 'Blockquote', 'BulletList', 'OrderedList', 'ListItem']);
// Blanks and quote markers before a row; the first line's prefix is whatever
// stands before the table node (a list marker included).
const ROW_PREFIX = /^[ \t>]*/;

// Tables only sit in containers, so the walk never enters paragraphs or code.
export function findTables(state: EditorState): TableRange[] {
  const tables: TableRange[] = [];
  syntaxTree(state).iterate({
    enter: (node) => {
      if (node.name === 'Table') {
        const first = state.doc.lineAt(node.from);
        const last = state.doc.lineAt(node.to);
        const prefixes = [state.doc.sliceString(first.from, node.from)];
        for (let n = first.number + 1; n <= last.number; n++) prefixes.push(ROW_PREFIX.exec(state.doc.line(n).text)![0]);
        tables.push({ from: first.from, to: last.to, firstLine: first.number, lastLine: last.number, prefixes });
        return false;
      }
      return CONTAINERS.has(node.name);
    },
  });
  return tables;
}

/** The first table whose lines contain `pos`, or null. */
export function tableAt(state: EditorState, pos: number): TableRange | null {
  return findTables(state).find((t) => t.from <= pos && pos <= t.to) ?? null;
}

export function tableLineNumbers(state: EditorState): number[] {
  const lines: number[] = [];
  for (const t of findTables(state)) for (let n = t.firstLine; n <= t.lastLine; n++) lines.push(n);
  return lines;
}

/** The table's own text: its lines without their prefixes, joined by "\n". */
export function tableText(state: EditorState, t: TableRange): string {
  const lines: string[] = [];
  for (let n = t.firstLine; n <= t.lastLine; n++) lines.push(state.doc.line(n).text.slice(t.prefixes[n - t.firstLine].length));
  return lines.join('\n');
}

// The prefix of line i of a re-written table; added rows take the last one.
const prefixOf = (t: TableRange, i: number) => t.prefixes[Math.min(i, t.prefixes.length - 1)];

/** Formatted table text with the table's prefixes put back on every line. */
export function withPrefixes(t: TableRange, text: string): string {
  return text
    .split('\n')
    .map((line, i) => prefixOf(t, i) + line)
    .join('\n');
}

/** Maps an offset in the table's own text to one in its prefixed text. */
export function prefixedOffset(t: TableRange, text: string, offset: number): number {
  const lineIndex = text.slice(0, offset).split('\n').length - 1;
  let shift = 0;
  for (let i = 0; i <= lineIndex; i++) shift += prefixOf(t, i).length;
  return offset + shift;
}
