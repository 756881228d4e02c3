import { describe, expect, test } from 'vitest';
import { findFrontMatter } from './frontMatter';
import { blockPrefixEnd, escapeTyped, wikilinkOpening } from './fullModeTyping';
import { findLinePatterns } from './inlinePatterns';
import { autoPair } from './typingRules';
import { urlAt, wikilinkTargetAt } from './urlOpen';
import { rankFiles } from './wikilinkCompletion';
import { codeLanguage } from './codeHighlight';

describe('line patterns', () => {
  test('a task line renders its tag, due date, today marker and wikilink, and hides its block id', () => {
    const line = '- [ ] Call [[Roof Repair|roofer]] #calls 📅 2026-12-17 ☀️ ^id-a1b2c3  ';
    const p = findLinePatterns(line);
    expect(p.wikilinks).toEqual([{ from: 11, to: 33, target: 'Roof Repair', display: 'roofer' }]);
    expect(p.tags.map((t) => t.tag)).toEqual(['calls']);
    expect(p.dates.map((d) => d.date)).toEqual(['2026-12-17']);
    expect(p.todays).toHaveLength(1);
    expect(line.slice(p.blockId!.from, p.blockId!.to)).toBe(' ^id-a1b2c3  ');
  });

  test.each([
    ['#start of line', []],
    ['glued a#b 1#c _#d -#e', []],
    ['escaped \\#no', []],
    ['two #one and #two-2', ['one', 'two-2']],
    ['inside [[Note #x]]', []],
    // Only whole tokens, as the index reads them: punctuation glued to a
    // tag, or a letter outside its characters, makes it text.
    ['call #tag, then (#tag) and #büro', []],
    ['after\u00a0#nbsp and a tab\t#tab', ['nbsp', 'tab']],
  ])('tags in %j', (line, tags) => expect(findLinePatterns(line).tags.map((t) => t.tag)).toEqual(tags));

  test.each([
    ['due 📅 2026-12-17', ['2026-12-17'], 0],
    ['glued 📅 2026-12-17, and x📅 2026-12-18', [], 0],
    ['two blanks 📅  2026-12-17 ☀️', ['2026-12-17'], 1],
    ['marker glued x☀️ or ☀️y', [], 0],
  ])('dates and today markers in %j', (line, dates, todays) => {
    const p = findLinePatterns(line);
    expect(p.dates.map((d) => d.date)).toEqual(dates);
    expect(p.todays).toHaveLength(todays);
  });

  test('wikilinks after a backslash or in code stay text; only 📅 dates become pills', () => {
    expect(findLinePatterns('\\[[No]] [[Yes]]').wikilinks.map((w) => w.target)).toEqual(['Yes']);
    expect(findLinePatterns('`[[No]]`', (o) => o < 8).wikilinks).toEqual([]);
    expect(findLinePatterns('👁️ 2026-12-23 ✅ 2026-12-10').dates).toEqual([]);
    expect(findLinePatterns('x ^id-abcd').blockId).toBeNull();
  });
});

describe('front matter', () => {
  test.each([
    [['---', 'title: A', 'tags: [x]', '---', '# A'], { endLine: 4, keys: ['title', 'tags'] }],
    [['---', 'title : A', '...'], { endLine: 3, keys: [] }],
    [['---', 'just text', '---'], null],
    [['---', '', 'a: 1', '---'], null],
    [['---', 'a: 1'], null],
    [['--- ', 'a: 1', '--- '], { endLine: 3, keys: ['a'] }],
  ])('%j', (lines, fm) => expect(findFrontMatter(lines)).toEqual(fm));
});

describe('full-mode typing', () => {
  test.each([
    ['', '*', '\\*'],
    ['word ', '_', '\\_'],
    ['x', '[', '\\['],
    ['  ', '#', '\\#'],
    ['a ', '#', '#'],
    ['', '>', '\\>'],
    ['', '-', '\\-'],
    ['12', '.', '\\.'],
    [' 3', ')', '\\)'],
    ['v1', '.', '.'],
    ['x', 'a', 'a'],
  ])('after %j typing %j inserts %j', (before, ch, out) => expect(escapeTyped(before, ch)).toBe(out));

  // A "[" after a "[" opens a link; the first one's escape goes with it, a
  // literal backslash before it stays.
  test.each([
    ['see \\[', 2],
    ['see [', 0],
    ['see \\\\[', 0],
    ['see \\\\\\[', 2],
    ['see', null],
    ['see [a', null],
  ])('after %j a typed "[" takes %j characters along', (before, back) => expect(wikilinkOpening(before)).toBe(back));

  test.each([
    ['## Heading', 3],
    ['  - [x] done', 8],
    ['- [ ] open', 6],
    ['12. twelfth', 4],
    ['> quoted', 2],
    ['- item', 2],
    ['plain text', 0],
    ['#tag first', 0],
  ])('the text of %j starts at %i', (line, at) => expect(blockPrefixEnd(line)).toBe(at));
});

describe('source-mode auto-pairs', () => {
  test.each([
    ['', '', '*', { insert: '**', cursor: 1 }],
    ['word', '', '*', null],
    ['wört', '', '_', null],
    ['', '', '`', { insert: '``', cursor: 1 }],
    ['[', '', '[', { insert: '[]]', cursor: 1 }],
    ['', '', '[', null],
    ['**b', '**', '*', 'step'],
    ['[[ab', ']]', ']', 'step'],
    ['[[ab]', ']', ']', 'step'],
    ['[[ab]]', ']', ']', null],
    ['a', ']', ']', null],
    ['[x', ']', ']', null],
  ] as const)('%j|%j typing %j', (before, after, ch, rule) => expect(autoPair(before, after, ch)).toEqual(rule));
});

describe('click targets', () => {
  test('a URL ends at a blank or bracket, without trailing punctuation', () => {
    const line = 'See https://example.org/a?b=1. Or (http://x.y/z) now';
    expect(urlAt(line, 10)).toBe('https://example.org/a?b=1');
    expect(urlAt(line, 40)).toBe('http://x.y/z');
    expect(urlAt(line, 2)).toBeNull();
  });
  test('a raw wikilink gives its target before the alias', () => {
    expect(wikilinkTargetAt('x [[ Roof Repair | roof ]] y', 6)).toBe('Roof Repair');
    expect(wikilinkTargetAt('x [[a]] y', 0)).toBeNull();
  });
});

describe('wikilink completion', () => {
  const files = [
    { path: 'b/Report draft.md', stem: 'Report draft' },
    { path: 'a/Quarterly Report.md', stem: 'Quarterly Report' },
    { path: 'Rxpxrt.md', stem: 'Rxpxrt' },
    { path: 'Report/index.md', stem: 'index' },
    { path: 'Report.md', stem: 'Report' },
    { path: 'x/Other.md', stem: 'Other' },
  ];
  test('ranks equal, prefix, contains, in-order, then path matches', () => {
    expect(rankFiles(files, 'report').map((f) => f.stem)).toEqual(['Report', 'Report draft', 'Quarterly Report', 'index']);
    expect(rankFiles(files, 'rprt').map((f) => f.stem)).toEqual(['Quarterly Report', 'Report', 'Report draft', 'Rxpxrt']);
  });
  test('an empty query offers the first files in list order', () => {
    expect(rankFiles(files, '  ')).toEqual(files);
  });
});

test.each([
  ['ts', 'typescript'],
  [' TSX ', 'typescript'],
  ['zsh', 'bash'],
  ['yml', 'yaml'],
  ['svelte', 'svelte'],
  ['cobol', null],
  ['', null],
])('code language of %j', (info, lang) => expect(codeLanguage(info)).toBe(lang));
