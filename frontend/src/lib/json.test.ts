import { describe, expect, it } from 'vitest';
import { JsonSyntaxError, parse, stringify, type Json } from './json';

describe('lossless JSON', () => {
  it('keeps 64-bit content hashes exact through parse and serialise', () => {
    const text = '{"hashes":[18446744073709551615,3244421341483603138,9223372036854775808],"n":42}';
    const v = parse(text) as { hashes: bigint[]; n: number };
    expect(v.hashes).toEqual([18446744073709551615n, 3244421341483603138n, 9223372036854775808n]);
    expect(v.n).toBe(42);
    expect(stringify(v)).toBe(text);
  });

  it.each([
    ['0', 0],
    ['-12', -12],
    ['9007199254740991', 9007199254740991],
    ['9007199254740992', 9007199254740992n],
    ['-9223372036854775808', -9223372036854775808n],
    ['1.5', 1.5],
    ['1e3', 1000],
    ['"a\\u00e9\\n\\"b"', 'aé\n"b'],
    ['[true,false,null]', [true, false, null]],
    [' { "a" : [ ] , "b" : { } } ', { a: [], b: {} }],
  ])('parses %s like the value it denotes', (text, expected) => {
    expect(parse(text)).toEqual(expected);
  });

  it.each(['', '{', '[1,]', '{"a":1,}', '01', '1.', '"\u0001"', 'tru', '1 2', "{'a':1}", 'NaN'])('refuses malformed text %j', (text) => {
    expect(() => parse(text)).toThrow(SyntaxError);
  });

  it('reads a note of many megabytes and refuses malformed strings', () => {
    const note = 'zeile "eins" \\ ü\n'.repeat(400_000);
    const text = `{"content":${JSON.stringify(note)},"hash":18446744073709551615}`;
    expect(text.length).toBeGreaterThan(8_000_000);
    const value = parse(text) as { content: string; hash: bigint };
    expect(value.content).toBe(note);
    expect(value.hash).toBe(18446744073709551615n);
    for (const bad of ['"abc', '"a\\x"', '"a\\u12"', '"tab\there"', '"a\\']) {
      expect(() => parse(bad)).toThrow(JsonSyntaxError);
    }
  });

  it('reads a reply of megabytes without long integers, and one whose long digits sit in a string', () => {
    const entries = Array.from({ length: 50_000 }, (_, i) => ({ kind: 'file', path: `a/${i}.md`, modified: 1765000000000 + i }));
    const text = JSON.stringify({ path: '', entries });
    expect(parse(text)).toEqual({ path: '', entries });
    const mixed = '{"name":"1234567890123456789.md","size":9007199254740993,"n":-0.5}';
    expect(parse(mixed)).toEqual({ name: '1234567890123456789.md', size: 9007199254740993n, n: -0.5 });
    expect(parse('{"name":"1234567890123456789.md","n":7}')).toEqual({ name: '1234567890123456789.md', n: 7 });
  });

  it('refuses nesting deeper than 512 levels, whichever way it is read', () => {
    const brackets = (levels: number, leaf: string) => '['.repeat(levels) + leaf + ']'.repeat(levels);
    // Long digits take the exact reader, the others the engine's.
    expect(parse(brackets(512, ''))).toEqual(nested(511, []));
    expect(parse(brackets(512, '1'))).toEqual(nested(512, 1));
    expect(parse(brackets(512, '12345678901234567'))).toEqual(nested(512, 12345678901234567n));
    expect(() => parse(brackets(513, '1'))).toThrow('nesting too deep');
    expect(() => parse(brackets(513, '12345678901234567'))).toThrow('nesting too deep');
  });

  // Ordinary replies take the engine's JSON.parse; these are the cases where
  // its value would differ from the exact reader's, and must not.
  it.each([
    ['a hash deep inside a list of objects', '[{"a":[1,{"h":18446744073709551615}]}]', [{ a: [1, { h: 18446744073709551615n }] }]],
    ['a negative integer just beyond the safe range', '{"n":-9007199254740992}', { n: -9007199254740992n }],
    ['a repeated key, the last value at the first place', '{"a":1,"b":2,"a":3}', { a: 3, b: 2 }],
    ['512 levels of arrays around a value', '['.repeat(512) + '1' + ']'.repeat(512), nested(512, 1)],
    ['513 levels around nothing', '['.repeat(513) + ']'.repeat(513), nested(512, [])],
  ])('reads %s exactly', (_, text, expected) => {
    const value = parse(text);
    expect(value).toEqual(expected);
    if (text.startsWith('{"a":1,"b"')) expect(Object.keys(value as object)).toEqual(['a', 'b']);
  });

  it.each([
    ['a value inside 513 arrays', '['.repeat(513) + '1' + ']'.repeat(513)],
    ['an empty list inside 513 arrays', '['.repeat(514) + ']'.repeat(514)],
    ['a value inside 513 objects', '{"a":'.repeat(513) + '1' + '}'.repeat(513)],
    ['ten thousand levels', '['.repeat(10_000) + ']'.repeat(10_000)],
  ])('refuses %s as nested too deep', (_, text) => {
    expect(() => parse(text)).toThrow(/nesting too deep/);
  });

  it('keeps a __proto__ key an own property', () => {
    const v = parse('{"__proto__":{"polluted":true}}') as Record<string, unknown>;
    expect(Object.keys(v)).toEqual(['__proto__']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('serialises like JSON.stringify for ordinary values', () => {
    const value = { s: 'x"y', a: [1, undefined, null], u: undefined, f: () => 1, inf: Infinity, d: new Date(0) };
    expect(stringify(value)).toBe(JSON.stringify(value));
  });
});

function nested(levels: number, inner: Json): Json {
  let v: Json = inner;
  for (let i = 0; i < levels; i++) v = [v];
  return v;
}
