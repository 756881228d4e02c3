// Markdown for text the page did not write itself: release notes (built in or
// from the update server) and assistant answers, rendered by markdown-it with
// raw HTML off, so every character of the input is escaped and the only markup
// in the output is what the renderer builds. The only links are absolute
// http(s) URLs, which `externalLinks` hands to the browser; images are never
// built (an answer must not make the page fetch an address).

import MarkdownIt, { type Env } from 'markdown-it';

export interface RenderOptions {
  // Prefix of the classes of headings, code blocks and tables ("md" →
  // "md-h", "md-code", "md-table").
  classPrefix?: string;
  // Highlighted HTML for a fenced block's code, given the fence's word, or
  // null to show it plain. What it returns is placed as it is: it must be
  // built from escaped text.
  highlightCode?: (info: string, code: string) => { html: string; className: string } | null;
}

// What one rendering shares between its parts: the reference definitions
// seen so far and the options.
export interface RenderEnv extends Env {
  options?: RenderOptions;
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// The URL when it is an absolute http or https address, else null.
export function safeLinkUrl(raw: string): string | null {
  if (!/^https?:\/\//.test(raw)) return null;
  try {
    const url = new URL(raw);
    return url.protocol === 'http:' || url.protocol === 'https:' ? raw : null;
  } catch {
    return null;
  }
}

// Entities stay the text they are written as; no typographic replacements.
const md = new MarkdownIt('default', { html: false, linkify: false, typographer: false, breaks: true });
md.disable(['image', 'entity']);
const libraryCheck = md.validateLink.bind(md);
md.validateLink = (url) => libraryCheck(url) && safeLinkUrl(url) !== null;

const prefix = (env: Env | undefined) => (env as RenderEnv | undefined)?.options?.classPrefix ?? 'md';
const rules = md.renderer.rules;

rules.heading_open = (_tokens, _i, _opts, env) => `<p class="${prefix(env)}-h"><strong>`;
rules.heading_close = () => '</strong></p>';
rules.table_open = (_tokens, _i, _opts, env) => `<table class="${prefix(env)}-table">`;
rules.link_open = (tokens, i) => `<a href="${escapeHtml(String(tokens[i].attrGet('href') ?? ''))}" rel="noopener noreferrer">`;

function codeBlock(info: string, code: string, env: Env | undefined): string {
  const cls = `${prefix(env)}-code`;
  const lang = info ? ` data-lang="${escapeHtml(info)}"` : '';
  const highlight = (env as RenderEnv | undefined)?.options?.highlightCode;
  const highlighted = info ? (highlight?.(info, code) ?? null) : null;
  if (highlighted) return `<pre class="${cls} ${escapeHtml(highlighted.className)}"${lang}><code>${highlighted.html}</code></pre>`;
  return `<pre class="${cls}"${lang}><code>${escapeHtml(code)}</code></pre>`;
}

// A fence's language is a word ("ts", "c++", "objective-c"); anything else is no language.
const LANGUAGE = /^[\w+#.-]+$/;

rules.fence = (tokens, i, _opts, env) => {
  const word = tokens[i].info.trim().split(/\s+/)[0] ?? '';
  return codeBlock(LANGUAGE.test(word) ? word : '', tokens[i].content.replace(/\n$/, ''), env);
};
rules.code_block = (tokens, i, _opts, env) => codeBlock('', tokens[i].content.replace(/\n$/, ''), env);

export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  return renderPart(text, { options });
}

// One part of a longer text, with the references of the parts before it in `env`.
export function renderPart(text: string, env: RenderEnv): string {
  return md.render(text, env);
}

// The same reader for the block structure alone: where blocks begin and which
// references they define, without the inline parse.
const blocks = new MarkdownIt('default', { html: false, linkify: false, typographer: false, breaks: true });
blocks.core.ruler.disable(['inline', 'text_join']);
blocks.validateLink = md.validateLink;

type Token = ReturnType<typeof md.parse>[number];

// The index of the token that opens the last top-level block (-1 when there
// is none) and the offset of its first line in `text` (0 for the first).
function lastBlock(tokens: Token[], text: string): { index: number; cut: number } {
  let index = -1;
  tokens.forEach((token, i) => {
    if (token.level === 0 && token.nesting !== -1 && token.map) index = i;
  });
  const line = index >= 0 ? tokens[index].map![0] : 0;
  let cut = 0;
  for (let n = 0; n < line; n++) cut = text.indexOf('\n', cut) + 1;
  return { index, cut };
}

// Parses `text` with a copy of the references of `env`; whether it defines
// any of its own.
function parseAside(reader: typeof md, text: string, env: RenderEnv): { tokens: Token[]; env: RenderEnv; defines: boolean } {
  const known = env.references ?? {};
  const seen = { ...known };
  const aside: RenderEnv = { ...env, references: seen };
  const tokens = reader.parse(text, aside);
  return { tokens, env: aside, defines: Object.keys(seen).length !== Object.keys(known).length };
}

// The text drawn up to its last top-level block, and where that block begins
// (`cut`; 0 when the text has at most one block, and nothing is drawn). Every
// block before it is finished, since a later line can no longer change how
// it reads. One parse serves both; the references the finished blocks define
// are added to `env`.
export function renderFinishedBlocks(text: string, env: RenderEnv): { cut: number; html: string } {
  const parsed = parseAside(md, text, env);
  const { index, cut } = lastBlock(parsed.tokens, text);
  if (cut === 0) return { cut: 0, html: '' };
  // A definition may stand in the unfinished block: the finished ones are
  // parsed again on their own, so that only theirs are kept.
  if (parsed.defines) return { cut, html: renderPart(text.slice(0, cut), env) };
  return { cut, html: md.renderer.render(parsed.tokens.slice(0, index), md.options, parsed.env) };
}

// Where the text's last top-level block begins, as `renderFinishedBlocks`
// finds it, with the references of the blocks before it added to `env`, for
// blocks to be drawn later: their structure only is read.
export function finishedBlocksEnd(text: string, env: RenderEnv): number {
  const parsed = parseAside(blocks, text, env);
  const { cut } = lastBlock(parsed.tokens, text);
  if (cut > 0 && parsed.defines) blocks.parse(text.slice(0, cut), env);
  return cut;
}
