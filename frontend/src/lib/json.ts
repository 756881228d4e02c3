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

// How deep arrays and objects may nest: a value inside more containers than
// this is refused.
const MAX_DEPTH = 512;

// Parses JSON text. Throws JsonSyntaxError on malformed input.
//
// The engine's JSON.parse reads a large reply (the vault tree) many times
// faster than the reader below, and its value is the same whenever no integer
// lies outside the safe range (JSON.parse rounds it) and nothing nests deeper
// than MAX_DEPTH. Whatever it refuses or gives otherwise is read again by the
// reader, for the exact value or the reader's own error.
export function parse(text: string): Json {
  let value: Json;
  try {
    value = JSON.parse(text) as Json;
  } catch {
    return parseExact(text);
  }
  return sameAsExact(value) ? value : parseExact(text);
}

// Whether `root`, as JSON.parse gave it, is what parseExact gives for the same
// text: no integer beyond the safe range, no value deeper than MAX_DEPTH.
// Walked with a stack of its own, so any depth is safe.
function sameAsExact(root: Json): boolean {
  if (root === null || typeof root !== 'object') return !unsafeInteger(root);
  const containers: object[] = [root];
  const depths: number[] = [0];
  while (containers.length > 0) {
    const c = containers.pop() as Record<string, unknown>;
    const inner = depths.pop()! + 1;
    const isArray = Array.isArray(c);
    if (isArray ? c.length > 0 && inner > MAX_DEPTH : inner > MAX_DEPTH && Object.keys(c).length > 0) return false;
    if (isArray) {
      const arr = c as unknown as unknown[];
      for (let i = 0; i < arr.length; i++) {
        const v = arr[i];
        if (v !== null && typeof v === 'object') {
          containers.push(v);
          depths.push(inner);
        } else if (unsafeInteger(v)) return false;
      }
    } else {
      for (const key in c) {
        const v = c[key];
        if (v !== null && typeof v === 'object') {
          containers.push(v);
          depths.push(inner);
        } else if (unsafeInteger(v)) return false;
      }
    }
  }
  return true;
}

// An integer JSON.parse read as a rounded double.
function unsafeInteger(v: unknown): boolean {
  return typeof v === 'number' && Number.isInteger(v) && !Number.isSafeInteger(v);
}

// The reader: every integer outside the safe range becomes a bigint.
function parseExact(text: string): Json {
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
