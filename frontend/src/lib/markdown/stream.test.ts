// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from './render';
import { StreamedMarkdown } from './stream';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// The drawn HTML without the elements the streamed view wraps its parts in.
function drawn(root: HTMLElement): string {
  return [...root.children].map((part) => part.innerHTML).join('');
}

// A long answer of many kinds of blocks.
function longText(blocks: number): string {
  const kinds = [
    (n: number) => `## Part ${n}\n\n`,
    (n: number) => `Paragraph ${n} with **bold**, \`code\` and [a link](https://a.example/${n}).\nA second line.\n\n`,
    (n: number) => Array.from({ length: 4 }, (_, i) => `- item ${i} of ${n}\n`).join('') + '\n',
    (n: number) => '```ts\n' + Array.from({ length: 6 }, (_, i) => `const v${i} = ${n};\n`).join('') + '```\n\n',
    (n: number) => `| a | b |\n|---|--:|\n| ${n} | ${2 * n} |\n\n`,
  ];
  return Array.from({ length: blocks }, (_, n) => kinds[n % kinds.length](n)).join('');
}

// `text` cut into pieces of the given lengths, over and over.
function pieces(text: string, lengths: number[]): string[] {
  const out: string[] = [];
  for (let at = 0, n = 0; at < text.length; n++) {
    const len = lengths[n % lengths.length];
    out.push(text.slice(at, at + len));
    at += len;
  }
  return out;
}

function stream(text: string, lengths: number[], drawEvery = 1): HTMLElement {
  const root = document.createElement('div');
  const view = new StreamedMarkdown(root);
  pieces(text, lengths).forEach((piece, n) => {
    view.append(piece);
    if (n % drawEvery === 0) vi.advanceTimersByTime(20);
  });
  view.finish();
  vi.advanceTimersByTime(100);
  return root;
}

const DOCS: [string, string][] = [
  ['paragraphs and a heading', '# Plan\n\nFirst **bold** line\nsecond line\n\nThird paragraph with `code`.\n'],
  ['a loose list that goes on after blank lines', '- one\n\n- two\n\n  still two\n- three\n\nAfter the list.'],
  ['a fence with blank lines inside', 'Before\n\n```ts\nconst a = 1;\n\n\nconst b = 2;\n```\n\nAfter'],
  ['a table after a paragraph', 'Intro\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n| 3 | 4 |\n\nEnd'],
  ['a setext heading and a rule', 'Title\n=====\n\ntext\n\n---\n\nmore'],
  ['a quote with a lazy line', '> quoted\nlazy\n\n> second'],
  ['a reference defined before its use', '[r]: https://a.example/r\n\nSee [the page][r].\n\nAnd [again][r].'],
  ['a reference defined after its use', 'See [the page][r], [r] and [R][].\n\nMiddle [r].\n\n[r]: https://a.example/r\n\nEnd [r].'],
  ['a reference to a script defined after its use', 'See [x][bad].\n\nMore.\n\n[bad]: javascript:alert(1)\n'],
  ['a reference defined twice, late', 'Use [r].\n\n[r]: https://a.example/first\n\n[r]: https://a.example/second\n\n[r]'],
  ['CRLF and CR line ends', 'one\r\ntwo\r\n\r\nthree\rfour\r\n\r\n- a\r\n- b\r\n'],
  ['hostile text', 'a <img src=x onerror=alert(1)>\n\n[x](javascript:alert(1))\n\n<script>x</script>'],
];

describe('a streamed answer draws what the whole text draws', () => {
  it.each(DOCS)('%s, whatever its pieces', (_, text) => {
    const whole = renderMarkdown(text);
    for (const lengths of [[1], [2, 3], [7], [1, 13, 2], [text.length]]) {
      expect(drawn(stream(text, lengths)), `pieces ${lengths}`).toBe(whole);
      expect(drawn(stream(text, lengths, 5)), `pieces ${lengths}, drawn now and then`).toBe(whole);
    }
  });

  it('draws a text given whole in place of the pieces', () => {
    const root = document.createElement('div');
    const view = new StreamedMarkdown(root);
    view.append('Old *answer*\n\nwith parts');
    vi.advanceTimersByTime(20);
    view.reset('New **answer**', true);
    expect(drawn(root)).toBe(renderMarkdown('New **answer**'));
    expect(view.source).toBe('New **answer**');
  });
});

describe('a long text at once', () => {
  it.each([
    ['given whole', (view: StreamedMarkdown, text: string) => view.reset(text, true)],
    ['arriving in one piece', (view: StreamedMarkdown, text: string) => (view.append(text), view.finish())],
  ])('is drawn a bounded stretch a turn, %s, and ends as the whole text draws', (_, give) => {
    const text = longText(3000);
    const root = document.createElement('div');
    const view = new StreamedMarkdown(root);
    const observer = new MutationObserver(() => {});
    observer.observe(root, { childList: true, subtree: true });
    give(view, text);
    let turns = 1;
    let longest = 0;
    const note = () => {
      for (const r of observer.takeRecords()) for (const n of r.addedNodes) longest = Math.max(longest, n.textContent?.length ?? 0);
    };
    note();
    while (root.getAttribute('data-drawn') !== 'whole') {
      vi.advanceTimersByTime(1);
      note();
      turns++;
      expect(turns).toBeLessThan(1000);
    }
    expect(drawn(root)).toBe(renderMarkdown(text));
    expect(turns).toBeGreaterThan(5);
    expect(longest).toBeLessThan(20_000);
  });

  it.each([
    ['defined first', '[r]: https://a.example/r\n\n' + longText(1500) + 'Middle [r].\n\n' + longText(1500) + 'End [r].\n'],
    ['defined last', 'Start [r].\n\n' + longText(1500) + 'Middle [r].\n\n' + longText(1500) + 'End [r].\n\n[r]: https://a.example/r\n'],
  ])('is drawn near the view first and the rest later, with a reference %s, as the whole text draws', (_, text) => {
    // Stands in for the page's intersection observers: the test says which
    // element comes near the view.
    const observed = new Set<Element>();
    let near: (entries: { target: Element; isIntersecting: boolean }[]) => void = () => {};
    class NearView {
      constructor(callback: typeof near) {
        near = callback;
      }
      observe(element: Element) {
        observed.add(element);
      }
      unobserve(element: Element) {
        observed.delete(element);
      }
      disconnect() {
        observed.clear();
      }
    }
    vi.stubGlobal('IntersectionObserver', NearView);
    try {
      const root = document.createElement('div');
      const view = new StreamedMarkdown(root);
      view.reset(text, true);
      for (let n = 0; root.getAttribute('data-drawn') !== 'whole' && n < 1000; n++) vi.advanceTimersByTime(1);
      expect(root.getAttribute('data-drawn')).toBe('whole');
      // Drawn up to its end, most of it still waiting, the end shown.
      const waiting = [...observed];
      expect(waiting.length).toBeGreaterThan(5);
      expect(waiting.every((part) => part.innerHTML === '' && (part as HTMLElement).style.height !== '')).toBe(true);
      expect(root.textContent).toContain('End r.');
      const middle = waiting[Math.floor(waiting.length / 2)];
      near([{ target: middle, isIntersecting: true }]);
      expect(middle.textContent).not.toBe('');
      expect((middle as HTMLElement).style.height).toBe('');
      expect(observed.has(middle)).toBe(false);
      vi.advanceTimersByTime(100 * waiting.length);
      expect(observed.size).toBe(0);
      expect(drawn(root)).toBe(renderMarkdown(text));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('takes a block longer than a stretch whole, streamed or not', () => {
    const text = 'Intro\n\n```\n' + 'a line of code\n'.repeat(3000) + '```\n\nAfter';
    expect(drawn(stream(text, [997]))).toBe(renderMarkdown(text));
    const root = document.createElement('div');
    new StreamedMarkdown(root).reset(text, true);
    vi.advanceTimersByTime(100);
    expect(drawn(root)).toBe(renderMarkdown(text));
    expect(root.getAttribute('data-drawn')).toBe('whole');
  });
});

describe('colours that come later', () => {
  it('draw again only the parts that showed their block plain', () => {
    const ready = new Set<string>();
    const highlightCode = (info: string, code: string) =>
      ready.has(code) ? { html: `<span>${code}</span>`, className: 'hl' } : ('pending' as const);
    const root = document.createElement('div');
    const view = new StreamedMarkdown(root, { highlightCode });
    for (let n = 0; n < 50; n++) {
      view.append(`Text ${n}\n\n\`\`\`ts\nblock${n % 5}\n\`\`\`\n\n`);
      vi.advanceTimersByTime(20);
    }
    view.finish();
    const observer = new MutationObserver(() => {});
    observer.observe(root, { childList: true, subtree: true });
    ready.add('block3');
    view.recolour('ts', 'block3');
    // Ten parts hold block3; each is drawn once again, coloured.
    const redrawn = new Set(observer.takeRecords().map((r) => r.target));
    expect(redrawn.size).toBe(10);
    expect(root.querySelectorAll('pre.hl').length).toBe(10);
    // Coloured in place, as the whole text draws with those colours known.
    const known = (info: string, code: string) => (ready.has(code) ? { html: `<span>${code}</span>`, className: 'hl' } : null);
    expect(drawn(root)).toBe(renderMarkdown(view.source, { highlightCode: known }));
    view.recolour('ts', 'block3');
    expect(observer.takeRecords()).toEqual([]);
  });
});

describe('the work of a piece', () => {
  it('draws every finished paragraph once and redraws only the unfinished one', () => {
    const paragraph = (n: number) => `Paragraph ${n} with *some* words in it, and more words after them.\n\n`;
    const text = Array.from({ length: 150 }, (_, n) => paragraph(n)).join('');
    const root = document.createElement('div');
    const view = new StreamedMarkdown(root);
    // The longest text any one change put into the page.
    let longest = 0;
    const parts = new Set<Node>();
    const observer = new MutationObserver(() => {});
    observer.observe(root, { childList: true, subtree: true });
    const note = () => {
      for (const r of observer.takeRecords()) {
        for (const node of r.addedNodes) {
          longest = Math.max(longest, node.textContent?.length ?? 0);
          if (r.target === root) parts.add(node);
        }
      }
    };
    for (const piece of pieces(text, [3, 5])) {
      view.append(piece);
      vi.advanceTimersByTime(20);
      note();
    }
    view.finish();
    note();
    expect(drawn(root)).toBe(renderMarkdown(text));
    expect(longest).toBeLessThan(2 * paragraph(149).length);
    // One element per paragraph, each added once (the first draw's tail aside).
    expect(parts.size).toBe(150);
  });

  it('draws a long unfinished block at most as often as its cost allows', () => {
    const root = document.createElement('div');
    const view = new StreamedMarkdown(root);
    let draws = 0;
    const observer = new MutationObserver(() => {});
    observer.observe(root.lastElementChild!, { childList: true });
    const spent = vi.spyOn(performance, 'now');
    let clock = 0;
    // Every drawing appears to take 50 ms.
    spent.mockImplementation(() => (clock += 25));
    for (let n = 0; n < 100; n++) {
      view.append('word ');
      vi.advanceTimersByTime(1);
      // One record a drawing: the tail's content replaced.
      draws += observer.takeRecords().length;
    }
    spent.mockRestore();
    expect(draws).toBeLessThan(10);
    view.finish();
    expect(root.textContent?.trim()).toBe('word '.repeat(100).trim());
  });
});
