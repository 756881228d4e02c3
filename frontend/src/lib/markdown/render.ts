// The page's one small Markdown renderer, for text the page did not write
// itself: release notes (built in or from the update server) and assistant
// answers. Every character of the input is escaped; the only markup in the
// output is what this module builds, and the only links are http(s) URLs,
// which `externalLinks` hands to the browser.

export interface RenderOptions {
  // Prefix of the classes of headings, code blocks and tables ("md" →
  // "md-h", "md-code", "md-table").
  classPrefix?: string;
  // Highlighted HTML for a fenced block's code, given the fence's word, or
  // null to show it plain. What it returns is placed as it is: it must be
  // built from escaped text.
  highlightCode?: (info: string, code: string) => { html: string; className: string } | null;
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

// "(url)" right after a link text; the URL may hold one level of parentheses.
const LINK_TARGET = /^\(((?:[^\s()]|\([^\s()]*\))*)\)/;

// Placeholders for pieces set aside before escaping; NUL never survives in the input.
const HOLE = '\u0000';

// The closing bracket of the one opening at `open`, counting nested pairs.
function matchingBracket(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '[') depth++;
    else if (text[i] === ']' && --depth === 0) return i;
  }
  return -1;
}

function emphasis(escaped: string): string {
  return escaped
    .replace(/\*\*(?=\S)(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^\w])__(?=\S)(.+?)__(?!\w)/g, '$1<strong>$2</strong>')
    .replace(/\*(?=[^\s*])([^*]*?)\*/g, '<em>$1</em>')
    .replace(/(^|[^\w])_(?=[^\s_])([^_]*?)_(?!\w)/g, '$1<em>$2</em>');
}

// One line of text as inline HTML: code spans, links, strong and emphasis.
export function renderInline(text: string, withLinks = true): string {
  const held: string[] = [];
  const hold = (html: string) => `${HOLE}${held.push(html) - 1}${HOLE}`;
  let rest = '';
  const src = text.replaceAll(HOLE, '');
  for (let i = 0; i < src.length; ) {
    const c = src[i];
    if (c === '`') {
      const end = src.indexOf('`', i + 1);
      if (end > i + 1) {
        rest += hold(`<code>${escapeHtml(src.slice(i + 1, end))}</code>`);
        i = end + 1;
        continue;
      }
    }
    if (c === '[' && withLinks) {
      const close = matchingBracket(src, i);
      const link = close > 0 ? LINK_TARGET.exec(src.slice(close + 1)) : null;
      if (link) {
        const label = renderInline(src.slice(i + 1, close), false);
        const url = safeLinkUrl(link[1]);
        rest += hold(
          url
            ? `<a href="${escapeHtml(url)}" rel="noopener noreferrer">${label}</a>`
            : `${label} (${escapeHtml(link[1])})`,
        );
        i = close + 1 + link[0].length;
        continue;
      }
    }
    rest += c;
    i++;
  }
  return emphasis(escapeHtml(rest)).replace(new RegExp(`${HOLE}(\\d+)${HOLE}`, 'g'), (_, n) => held[Number(n)]);
}

const FENCE = /^\s*```\s*([\w+#.-]*)\s*$/;
const HEADING = /^\s*#{1,6}\s+(.*)$/;
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;
const QUOTE = /^\s*>\s?(.*)$/;
const BULLET = /^(\s*)[-*+]\s+(.*)$/;
const ORDERED = /^(\s*)\d+[.)]\s+(.*)$/;
const ALIGN_CELL = /^\s*:?-+:?\s*$/;

function cells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

function alignment(cell: string): string {
  const c = cell.trim();
  if (c.startsWith(':') && c.endsWith(':')) return 'center';
  if (c.endsWith(':')) return 'right';
  if (c.startsWith(':')) return 'left';
  return '';
}

function isAlignmentLine(line: string): boolean {
  const parts = cells(line);
  return line.includes('-') && parts.length >= 2 && parts.every((c) => ALIGN_CELL.test(c));
}

interface ListItem {
  depth: number;
  html: string;
}

// Items of depth 0 and 1 (indented by two or more blanks) as nested lists.
function renderList(tag: 'ul' | 'ol', items: ListItem[]): string {
  let out = `<${tag}>`;
  let open = false;
  let nested = false;
  for (const item of items) {
    if (item.depth > 0 && open) {
      if (!nested) out += `<${tag}>`;
      nested = true;
      out += `<li>${item.html}</li>`;
      continue;
    }
    if (nested) out += `</${tag}>`;
    nested = false;
    if (open) out += '</li>';
    out += `<li>${item.html}`;
    open = true;
  }
  if (nested) out += `</${tag}>`;
  if (open) out += '</li>';
  return out + `</${tag}>`;
}

export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  const cls = options.classPrefix ?? 'md';
  const lines = text.split(/\r\n|\r|\n/);
  const out: string[] = [];
  let paragraph: string[] = [];
  const endParagraph = () => {
    if (paragraph.length) out.push(`<p>${paragraph.join('<br>')}</p>`);
    paragraph = [];
  };

  for (let i = 0; i < lines.length; ) {
    const line = lines[i];
    if (line.trim() === '') {
      endParagraph();
      i++;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence) {
      endParagraph();
      const body: string[] = [];
      i++;
      while (i < lines.length && !/^\s*```\s*$/.test(lines[i])) body.push(lines[i++]);
      i++;
      const lang = fence[1] ? ` data-lang="${escapeHtml(fence[1])}"` : '';
      const code = body.join('\n');
      const highlighted = fence[1] ? (options.highlightCode?.(fence[1], code) ?? null) : null;
      out.push(
        highlighted
          ? `<pre class="${cls}-code ${escapeHtml(highlighted.className)}"${lang}><code>${highlighted.html}</code></pre>`
          : `<pre class="${cls}-code"${lang}><code>${escapeHtml(code)}</code></pre>`,
      );
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      out.push(`<p class="${cls}-h"><strong>${renderInline(heading[1].trim())}</strong></p>`);
      i++;
      continue;
    }
    if (RULE.test(line)) {
      endParagraph();
      out.push('<hr>');
      i++;
      continue;
    }
    if (QUOTE.test(line)) {
      endParagraph();
      const quoted: string[] = [];
      for (let m; i < lines.length && (m = QUOTE.exec(lines[i])); i++) quoted.push(renderInline(m[1]));
      out.push(`<blockquote>${quoted.join('<br>')}</blockquote>`);
      continue;
    }
    if (line.includes('|') && i + 1 < lines.length && isAlignmentLine(lines[i + 1])) {
      endParagraph();
      const aligns = cells(lines[i + 1]).map(alignment);
      const cell = (tag: string, content: string, col: number) =>
        `<${tag}${aligns[col] ? ` style="text-align:${aligns[col]}"` : ''}>${renderInline(content)}</${tag}>`;
      let html = `<table class="${cls}-table"><thead><tr>${cells(line).map((c, n) => cell('th', c, n)).join('')}</tr></thead><tbody>`;
      for (i += 2; i < lines.length && lines[i].includes('|') && lines[i].trim() !== ''; i++) {
        html += `<tr>${cells(lines[i]).map((c, n) => cell('td', c, n)).join('')}</tr>`;
      }
      out.push(html + '</tbody></table>');
      continue;
    }
    const listKind = BULLET.test(line) ? BULLET : ORDERED.test(line) ? ORDERED : null;
    if (listKind) {
      endParagraph();
      const items: ListItem[] = [];
      for (let m; i < lines.length && (m = listKind.exec(lines[i])); i++) {
        items.push({ depth: m[1].replace(/\t/g, '  ').length >= 2 ? 1 : 0, html: renderInline(m[2]) });
      }
      out.push(renderList(listKind === BULLET ? 'ul' : 'ol', items));
      continue;
    }
    paragraph.push(renderInline(line));
    i++;
  }
  endParagraph();
  return out.join('');
}
