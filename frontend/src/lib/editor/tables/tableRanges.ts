// Finding the pipe tables of a document in its Markdown syntax tree.

import { syntaxTree } from '@codemirror/language';
import type { EditorState } from '@codemirror/state';

export interface TableRange {
  from: number;
  to: number;
  /** 1-based line numbers of the header and of the last row. */
  firstLine: number;
  lastLine: number;
}

const CONTAINERS = new Set(['Document', 'Blockquote', 'BulletList', 'OrderedList', 'ListItem']);

// Tables only sit in containers, so the walk never enters paragraphs or code.
export function findTables(state: EditorState): TableRange[] {
  const tables: TableRange[] = [];
  syntaxTree(state).iterate({
    enter: (node) => {
      if (node.name === 'Table') {
        tables.push({
          from: node.from,
          to: node.to,
          firstLine: state.doc.lineAt(node.from).number,
          lastLine: state.doc.lineAt(node.to).number,
        });
        return false;
      }
      return CONTAINERS.has(node.name);
    },
  });
  return tables;
}

/** The first table whose range contains `pos`, or null. */
export function tableAt(state: EditorState, pos: number): TableRange | null {
  return findTables(state).find((t) => t.from <= pos && pos <= t.to) ?? null;
}

export function tableLineNumbers(state: EditorState): number[] {
  const lines: number[] = [];
  for (const t of findTables(state)) for (let n = t.firstLine; n <= t.lastLine; n++) lines.push(n);
  return lines;
}
