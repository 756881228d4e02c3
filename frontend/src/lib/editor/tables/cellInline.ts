// The tiny inline renderer of table cells: escapes, wikilinks, code,
// strong, strike, emphasis and links, left to right; an unmatched mark
// stays plain text.

const ESCAPABLE = new Set('\\`*_{}[]()#+-.!|>~');

type Piece = string | { tag: 'code' | 'strong' | 's' | 'em'; children: Piece[] } | { tag: 'link'; children: Piece[] };

function parse(text: string): Piece[] {
  const out: Piece[] = [];
  let plain = '';
  const flush = () => {
    if (plain) out.push(plain);
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    const rest = text.slice(i);
    if (ch === '\\' && i + 1 < text.length && ESCAPABLE.has(text[i + 1])) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    let m: RegExpExecArray | null;
    if ((m = /^\[\[([^\]]*)\]\]/.exec(rest))) {
      const inner = m[1];
      plain += inner.slice(inner.lastIndexOf('|') + 1).trim();
      i += m[0].length;
      continue;
    }
    if ((m = /^`([^`]+)`/.exec(rest))) {
      flush();
      out.push({ tag: 'code', children: [m[1]] });
      i += m[0].length;
      continue;
    }
    const pairs: Array<[RegExp, 'strong' | 's' | 'em']> = [
      [/^\*\*(.+?)\*\*/, 'strong'],
      [/^~~(.+?)~~/, 's'],
      [/^\*([^*]+?)\*/, 'em'],
      [/^_([^_]+?)_/, 'em'],
    ];
    const pair = pairs.map(([re, tag]) => [re.exec(rest), tag] as const).find(([found]) => found);
    if (pair) {
      const [found, tag] = pair;
      flush();
      out.push({ tag, children: parse(found![1]) });
      i += found![0].length;
      continue;
    }
    if ((m = /^\[([^\]]*)\]\(([^)]*)\)/.exec(rest))) {
      flush();
      out.push({ tag: 'link', children: parse(m[1]) });
      i += m[0].length;
      continue;
    }
    plain += ch;
    i++;
  }
  flush();
  return out;
}

function toNodes(pieces: Piece[]): Node[] {
  return pieces.map((p) => {
    if (typeof p === 'string') return document.createTextNode(p);
    const el = document.createElement(p.tag === 'link' ? 'span' : p.tag);
    if (p.tag === 'link') el.className = 'cm-nb-table-link';
    el.append(...toNodes(p.children));
    return el;
  });
}

/** Renders a raw cell text as DOM nodes (text only, never markup). */
export function renderCell(text: string): Node[] {
  return toNodes(parse(text));
}
