// Fenced code in assistant answers, coloured with the editor's grammars. A
// block whose colours are not known yet is 'pending' (shown plain); `onReady`
// is called with the block once they are, so what shows it can be drawn again.

import { cachedTokens, codeLanguage, requestTokens, type CodeToken } from '../editor/codeHighlight';
import { escapeHtml } from '../markdown';

export const HIGHLIGHT_CLASS = 'ki-hl';

const COLOR = /^#[0-9a-f]{3,8}$/i;

// The escaped code with each coloured token in a span of its colour; a colour
// of any other form becomes "inherit".
export function tokensToHtml(code: string, tokens: CodeToken[]): string {
  let html = '';
  let at = 0;
  for (const token of [...tokens].sort((a, b) => a.from - b.from)) {
    if (token.from < at || token.to > code.length) continue;
    html += escapeHtml(code.slice(at, token.from));
    const color = COLOR.test(token.color) ? token.color : 'inherit';
    const italic = token.italic ? ';font-style:italic' : '';
    html += `<span style="color:${color}${italic}">${escapeHtml(code.slice(token.from, token.to))}</span>`;
    at = token.to;
  }
  return html + escapeHtml(code.slice(at));
}

export function answerCodeHighlighter(onReady: (info: string, code: string) => void) {
  return (info: string, code: string): { html: string; className: string } | null | 'pending' => {
    const lang = codeLanguage(info);
    if (!lang) return null;
    const tokens = cachedTokens(lang, code);
    if (tokens) return { html: tokensToHtml(code, tokens), className: HIGHLIGHT_CLASS };
    void requestTokens(lang, code).then((changed) => changed && onReady(info, code));
    return 'pending';
  };
}
