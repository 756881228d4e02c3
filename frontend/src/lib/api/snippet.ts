// A full-text hit's snippet marks each match with U+0002 before and U+0003
// after it. Views show the pieces as text, the matches emphasised.

export const SNIPPET_HIT_START = '\u0002';
export const SNIPPET_HIT_END = '\u0003';

export interface SnippetPiece {
  text: string;
  hit: boolean;
}

export function snippetPieces(snippet: string): SnippetPiece[] {
  const pieces: SnippetPiece[] = [];
  let hit = false;
  let text = '';
  const flush = () => {
    if (text) pieces.push({ text, hit });
    text = '';
  };
  for (const ch of snippet) {
    if (ch === SNIPPET_HIT_START || ch === SNIPPET_HIT_END) {
      flush();
      hit = ch === SNIPPET_HIT_START;
    } else {
      text += ch;
    }
  }
  flush();
  return pieces;
}
