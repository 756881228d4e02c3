// Renumbering a run of list lines: every numbered level counts 1, 2, 3 …
// and restarts after a shallower line.

const NUMBERED = /^([ \t]*)(\d+)([.)])([ \t]+)(.*)$/;
const BULLET = /^([ \t]*)[-*+][ \t]/;

export function isListLine(line: string): boolean {
  return /^[ \t]*(?:\d+[.)]|[-*+])[ \t]/.test(line);
}

/** The renumbered lines of one run of list lines. */
export function renumberRun(lines: readonly string[]): string[] {
  const counters = new Map<number, number>();
  const dropDeeper = (indent: number) => {
    for (const k of [...counters.keys()]) if (k > indent) counters.delete(k);
  };
  return lines.map((line) => {
    const num = NUMBERED.exec(line);
    if (num) {
      const indent = num[1].length;
      dropDeeper(indent);
      const n = (counters.get(indent) ?? 0) + 1;
      counters.set(indent, n);
      return `${num[1]}${n}${num[3]}${num[4]}${num[5]}`;
    }
    const bullet = BULLET.exec(line);
    if (bullet) dropDeeper(bullet[1].length);
    return line;
  });
}

/**
 * The run of list lines around line index `at` (or the line above when `at`
 * is no list line): [first, last] indexes, or null.
 */
export function listRunAround(lines: readonly string[], at: number): [number, number] | null {
  let i = at;
  if (!isListLine(lines[i] ?? '')) i--;
  if (i < 0 || !isListLine(lines[i] ?? '')) return null;
  let first = i;
  let last = i;
  while (first > 0 && isListLine(lines[first - 1])) first--;
  while (last < lines.length - 1 && isListLine(lines[last + 1])) last++;
  return [first, last];
}
