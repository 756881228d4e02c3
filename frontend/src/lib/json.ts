// JSON that keeps 64-bit integers exact. The back end sends content hashes as
// unsigned 64-bit numbers; JSON.parse would round them through a double. Here
// an integer literal outside the safe range becomes a bigint, every other
// number stays a number, and serialising writes bigints as their digits.

export type Json = null | boolean | number | bigint | string | Json[] | { [key: string]: Json };

export class JsonSyntaxError extends SyntaxError {}

const WHITESPACE = new Set([0x20, 0x09, 0x0a, 0x0d]);
const NUMBER_RE = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const INTEGER_RE = /^-?(?:0|[1-9]\d*)$/;
const ESCAPES = new Set(['"', '\\', '/', 'b', 'f', 'n', 'r', 't', 'u']);

// Sixteen digits in a row: the text may hold an integer beyond the safe range.
const LONG_DIGITS = /\d{16}/;

// Parses JSON text. Throws JsonSyntaxError on malformed input.
export function parse(text: string): Json {
  // Without sixteen digits in a row no integer literal lies outside the safe
  // range, and the engine's own parser gives the same values many times faster
  // (a reply of megabytes would hold the page for most of a second here).
  if (!LONG_DIGITS.test(text)) {
    let value: Json | undefined;
    try {
      value = JSON.parse(text) as Json;
    } catch {
      // The parser below names what is wrong.
    }
    if (value !== undefined && withinDepth(value)) return value;
  }
  return parseLossless(text);
}

const MAX_DEPTH = 512;

// Whether no value of `value` lies deeper than the parser below allows (the
// root at depth 0, each member one deeper than its array or object).
function withinDepth(value: Json): boolean {
  const stack: Array<[Json, number]> = [[value, 0]];
  while (stack.length > 0) {
    const [v, depth] = stack.pop()!;
    if (v === null || typeof v !== 'object') continue;
    const members = Array.isArray(v) ? v : Object.values(v);
    if (members.length > 0 && depth + 1 > MAX_DEPTH) return false;
    for (const child of members) {
      if (child !== null && typeof child === 'object') stack.push([child, depth + 1]);
    }
  }
  return true;
}

function parseLossless(text: string): Json {
  let pos = 0;

  const fail = (what: string): never => {
    throw new JsonSyntaxError(`${what} at position ${pos}`);
  };
  const skip = () => {
    while (pos < text.length && WHITESPACE.has(text.charCodeAt(pos))) pos++;
  };
  const expect = (ch: string) => {
    skip();
    if (text[pos] !== ch) fail(`expected '${ch}'`);
    pos++;
  };

  // Finds the string's end in one pass (a regular expression over a note of
  // many megabytes exhausts the web view's matcher); JSON.parse then decodes
  // the escapes and checks the \u digits.
  const parseString = (): string => {
    const start = pos;
    let i = pos + 1;
    for (;;) {
      if (i >= text.length) fail('invalid string');
      const c = text.charCodeAt(i);
      if (c === 0x22) break;
      if (c < 0x20) fail('invalid string');
      if (c === 0x5c) {
        if (!ESCAPES.has(text[i + 1])) fail('invalid string');
        i += 2;
      } else {
        i++;
      }
    }
    pos = i + 1;
    try {
      return JSON.parse(text.slice(start, pos)) as string;
    } catch {
      return fail('invalid string');
    }
  };

  const parseNumber = (): number | bigint => {
    NUMBER_RE.lastIndex = pos;
    const m = NUMBER_RE.exec(text);
    if (!m) fail('unexpected character');
    const token = m![0];
    pos += token.length;
    if (INTEGER_RE.test(token)) {
      const n = Number(token);
      return Number.isSafeInteger(n) ? n : BigInt(token);
    }
    return Number(token);
  };

  const parseLiteral = (word: string, value: Json): Json => {
    if (!text.startsWith(word, pos)) fail('unexpected character');
    pos += word.length;
    return value;
  };

  const parseValue = (depth: number): Json => {
    if (depth > MAX_DEPTH) fail('nesting too deep');
    skip();
    const ch = text[pos];
    if (ch === '{') {
      pos++;
      const obj: { [key: string]: Json } = {};
      skip();
      if (text[pos] === '}') {
        pos++;
        return obj;
      }
      for (;;) {
        skip();
        if (text[pos] !== '"') fail('expected a key');
        const key = parseString();
        expect(':');
        const value = parseValue(depth + 1);
        // defineProperty keeps a "__proto__" key an ordinary own property.
        Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
        skip();
        if (text[pos] === ',') {
          pos++;
          continue;
        }
        expect('}');
        return obj;
      }
    }
    if (ch === '[') {
      pos++;
      const arr: Json[] = [];
      skip();
      if (text[pos] === ']') {
        pos++;
        return arr;
      }
      for (;;) {
        arr.push(parseValue(depth + 1));
        skip();
        if (text[pos] === ',') {
          pos++;
          continue;
        }
        expect(']');
        return arr;
      }
    }
    if (ch === '"') return parseString();
    if (ch === 't') return parseLiteral('true', true);
    if (ch === 'f') return parseLiteral('false', false);
    if (ch === 'n') return parseLiteral('null', null);
    if (ch === undefined) fail('unexpected end of input');
    return parseNumber();
  };

  const value = parseValue(0);
  skip();
  if (pos !== text.length) fail('unexpected text after the value');
  return value;
}

// Serialises a value as JSON text. Bigints are written as integer literals;
// otherwise the rules of JSON.stringify apply (undefined and functions are left
// out of objects and become null in arrays, toJSON is honoured).
export function stringify(value: unknown): string {
  const out = write(value, new Set());
  return out === undefined ? 'null' : out;
}

function write(value: unknown, seen: Set<object>): string | undefined {
  if (value !== null && typeof value === 'object' && typeof (value as { toJSON?: unknown }).toJSON === 'function') {
    value = (value as { toJSON: () => unknown }).toJSON();
  }
  switch (typeof value) {
    case 'bigint':
      return value.toString();
    case 'number':
      return Number.isFinite(value) ? JSON.stringify(value) : 'null';
    case 'string':
      return JSON.stringify(value);
    case 'boolean':
      return value ? 'true' : 'false';
    case 'undefined':
    case 'function':
    case 'symbol':
      return undefined;
  }
  if (value === null) return 'null';
  const obj = value as object;
  if (seen.has(obj)) throw new TypeError('cannot serialise a cyclic structure');
  seen.add(obj);
  try {
    if (Array.isArray(obj)) {
      return '[' + obj.map((v) => write(v, seen) ?? 'null').join(',') + ']';
    }
    const parts: string[] = [];
    for (const [k, v] of Object.entries(obj)) {
      const s = write(v, seen);
      if (s !== undefined) parts.push(JSON.stringify(k) + ':' + s);
    }
    return '{' + parts.join(',') + '}';
  } finally {
    seen.delete(obj);
  }
}
