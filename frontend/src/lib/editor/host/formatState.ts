// The format state the toolbar shows, read from the syntax-tree nodes
// around the cursor.

import { syntaxTree } from '@codemirror/language';
import type { EditorState } from '@codemirror/state';

export type BlockStyle = 'normal' | 'h1' | 'h2' | 'h3' | 'quote' | 'code';

export interface FormatState {
  block: BlockStyle;
  bold: boolean;
  italic: boolean;
  strike: boolean;
  code: boolean;
}

const BLOCKS: Record<string, BlockStyle> = {
  ATXHeading1: 'h1',
  SetextHeading1: 'h1',
  ATXHeading2: 'h2',
  SetextHeading2: 'h2',
  ATXHeading3: 'h3',
  FencedCode: 'code',
  CodeBlock: 'code',
  Blockquote: 'quote',
};

export function formatStateAt(state: EditorState): FormatState {
  const out: FormatState = { block: 'normal', bold: false, italic: false, strike: false, code: false };
  let blockSet = false;
  for (
    let n: ReturnType<ReturnType<typeof syntaxTree>['resolveInner']> | null = syntaxTree(state).resolveInner(state.selection.main.head, -1);
    n;
    n = n.parent
  ) {
    const block = BLOCKS[n.name];
    if (block && !blockSet) {
      out.block = block;
      blockSet = true;
    }
    if (n.name === 'StrongEmphasis') out.bold = true;
    else if (n.name === 'Emphasis') out.italic = true;
    else if (n.name === 'Strikethrough') out.strike = true;
    else if (n.name === 'InlineCode') out.code = true;
  }
  return out;
}

export const NORMAL_FORMAT: FormatState = { block: 'normal', bold: false, italic: false, strike: false, code: false };
