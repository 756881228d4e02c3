// The page's copy of the back end's rule for names the user types (files,
// folders, areas, projects), so the name dialog can refuse a name before it is
// sent. The limits are the back end's: 100 bytes of UTF-8, counted on the name
// that will exist on disk.

import type { MessageValues } from '../i18n';

export const MAX_NAME_BYTES = 100;

// What a dialog's own validation answers: the cleaned name, or the message to show.
export type NameValidation = { ok: true; value: string } | { ok: false; message: string };

export type NameCheck = { ok: true; value: string } | { ok: false; key: string; values?: MessageValues };

// Unicode White_Space, which the back end trims; String.trim differs from it
// at U+0085 and U+FEFF.
const EDGE_WHITE =
  /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;
const FORBIDDEN = new Set(['/', '\\', '\u0000', '<', '>', ':', '|', '?', '*', '"']);
const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

const utf8Length = (s: string) => new TextEncoder().encode(s).length;
// Only ASCII letters change case, as on the back end.
const asciiUpper = (s: string) => s.replace(/[a-z]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 32));

// The text trimmed and in NFC.
export const cleanName = (raw: string) => raw.replace(EDGE_WHITE, '').normalize('NFC');

// Checks `raw` as the name it will be on disk; `finalName` turns the cleaned
// text into that name (the new-file dialog appends ".md").
export function checkName(raw: string, finalName: (clean: string) => string = (n) => n): NameCheck {
  const clean = cleanName(raw);
  if (clean === '') return { ok: false, key: 'validate.name.empty' };
  const name = finalName(clean);
  const bytes = utf8Length(name);
  if (bytes > MAX_NAME_BYTES) return { ok: false, key: 'validate.name.tooLong', values: { got: bytes, max: MAX_NAME_BYTES } };
  if (name.startsWith('.')) return { ok: false, key: 'validate.name.leadingDot' };
  if (name.endsWith('.') || name.endsWith(' ')) return { ok: false, key: 'validate.name.trailingDot' };
  for (const ch of name) {
    if (FORBIDDEN.has(ch)) return { ok: false, key: 'validate.name.forbiddenChar', values: { char: ch } };
  }
  for (const ch of name) {
    if (ch.charCodeAt(0) < 0x20) return { ok: false, key: 'validate.name.controlChar' };
  }
  const head = asciiUpper(name.split('.')[0]);
  if (RESERVED.test(head)) return { ok: false, key: 'validate.name.reservedName', values: { name: head } };
  return { ok: true, value: clean };
}

// A file name without an extension gets ".md", as the back end names it.
export function fileNameOnDisk(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot + 1 < name.length ? name : `${name}.md`;
}
