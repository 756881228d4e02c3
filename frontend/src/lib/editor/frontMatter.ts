// Recognises a front matter block at the top of a note. The live modes show
// it as one read-only bar; it is edited only in source mode.

export interface FrontMatter {
  /** 1-based number of the closing line. */
  endLine: number;
  keys: string[];
}

const KEY_LINE = /^[A-Za-z0-9_-]+[ \t]*:/;
const KEY = /^([A-Za-z0-9_-]+):/;

export function findFrontMatter(lines: readonly string[]): FrontMatter | null {
  if (lines.length < 2 || lines[0].trimEnd() !== '---' || lines[1].trim() === '') return null;
  for (let i = 1; i < lines.length; i++) {
    const closing = lines[i].trimEnd();
    if (closing !== '---' && closing !== '...') continue;
    const inner = lines.slice(1, i);
    if (!inner.some((l) => KEY_LINE.test(l))) return null;
    const keys = inner.flatMap((l) => {
      const m = KEY.exec(l);
      return m ? [m[1]] : [];
    });
    return { endLine: i + 1, keys };
  }
  return null;
}
