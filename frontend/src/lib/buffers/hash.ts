// Content hashes as the back end reports them: 64-bit XXH3 values that arrive
// as a number when they fit the safe integer range and as a bigint otherwise
// (see ../json.ts). The page only passes them back, it never computes one.
export type ContentHash = number | bigint;

// 32-bit FNV-1a over the UTF-16 code units of a text. The journal stores it as
// the hash of the buffer's last saved text, so the back end can tell a copy
// that holds nothing unsaved.
export function fnv1a32(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}
