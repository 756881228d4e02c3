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
