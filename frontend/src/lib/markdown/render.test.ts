// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './render';

// The output without the line feeds the renderer puts between its tags.
const compact = (html: string) => html.replace(/>\n|\n(?=<)/g, (m) => m.trim());

// Parses the output the way the web view would and lists every element and
// attribute it would create.
function shape(html: string): string[] {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  return [...doc.body.querySelectorAll('*')].map((el) => el.tagName.toLowerCase() + [...el.attributes].map((a) => `[${a.name}=${a.value}]`).join(''));
}

describe('renderMarkdown against hostile input', () => {
  it.each([
    ['a tag', '<img src=x onerror=alert(1)>', ['p']],
    ['a script', '<script>alert(1)</script>', ['p']],
    ['an event attribute in a link text', '[<b onclick=x>hi</b>](https://a.example)', ['p', 'a[href=https://a.example][rel=noopener noreferrer]']],
    [
      'quotes breaking out of href',
      '[x](https://a.example/"onmouseover="alert(1))',
      ['p', 'a[href=https://a.example/%22onmouseover=%22alert(1)][rel=noopener noreferrer]'],
    ],
    ['javascript:', '[click](javascript:alert(1))', ['p']],
    ['a protocol-relative link', '[home](//other.host/x)', ['p']],
    ['a root path', '[home](/etc/passwd)', ['p']],
    ['data:', '[d](data:text/html;base64,PHNjcmlwdD4=)', ['p']],
    ['upper-case scheme', '[d](HTTPS://a.example)', ['p']],
    ['nested brackets', '[a [b] c](https://a.example)', ['p', 'a[href=https://a.example][rel=noopener noreferrer]']],
    ['a tag in a code block', '```html\n<iframe src=x></iframe>\n```', ['pre[class=md-code][data-lang=html]', 'code']],
    [
      'a tag in a table cell',
      'a | b\n--|--\n<svg onload=x> | `<i>`',
      ['table[class=md-table]', 'thead', 'tr', 'th', 'th', 'tbody', 'tr', 'td', 'td', 'code'],
    ],
    ['a hostile code-fence language', '```"><img src=x>\nx\n```', ['pre[class=md-code]', 'code']],
    ['an image, only linked, never fetched', '![x](https://a.example/t.png)', ['p', 'a[href=https://a.example/t.png][rel=noopener noreferrer]']],
    ['an autolink to a script', '<javascript:alert(1)>', ['p']],
    ['a reference link to a script', '[x][r]\n\n[r]: javascript:alert(1)', ['p', 'p']],
  ])('%s creates no markup of its own', (_, input, elements) => {
    expect(shape(renderMarkdown(input))).toEqual(elements);
  });

  it.each([
    ['entities stay text', '&lt;b&gt; &amp; &#x27;', '<p>&amp;lt;b&amp;gt; &amp;amp; &amp;#x27;</p>'],
    ['quotes are escaped', `"it's"`, "<p>&quot;it's&quot;</p>"],
    ['a refused link stays the text it was', '[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    [
      'a link text with markup',
      '[**bold** `c`](https://a.example)',
      '<p><a href="https://a.example" rel="noopener noreferrer"><strong>bold</strong> <code>c</code></a></p>',
    ],
    ['emphasis and snake_case', '*a* _b_ snake_case_name __c__', '<p><em>a</em> <em>b</em> snake_case_name <strong>c</strong></p>'],
    ['NUL becomes the replacement character', 'a\u00000\u0000b `c`', '<p>a\ufffd0\ufffdb <code>c</code></p>'],
  ])('%s', (_, input, html) => {
    expect(compact(renderMarkdown(input))).toBe(html);
  });
});

describe('renderMarkdown blocks', () => {
  it('renders paragraphs, headings, rules, quotes and lists', () => {
    const text = '# Title\nline one\r\nline two\n\n---\n> quoted\n> more\n- item\n  - nested\n- next\n1. first\n2) second';
    expect(compact(renderMarkdown(text))).toBe(
      '<p class="md-h"><strong>Title</strong></p><p>line one<br>line two</p><hr>' +
        '<blockquote><p>quoted<br>more</p></blockquote>' +
        '<ul><li>item<ul><li>nested</li></ul></li><li>next</li></ul><ol><li>first</li></ol><ol start="2"><li>second</li></ol>',
    );
  });

  it('aligns table columns and takes a class prefix', () => {
    expect(compact(renderMarkdown('| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |', { classPrefix: 'ki-md' }))).toBe(
      '<table class="ki-md-table"><thead><tr><th style="text-align:left">a</th><th style="text-align:center">b</th>' +
        '<th style="text-align:right">c</th></tr></thead><tbody><tr><td style="text-align:left">1</td>' +
        '<td style="text-align:center">2</td><td style="text-align:right">3</td></tr></tbody></table>',
    );
  });
});
