// The typing rules of full mode: typed characters never create Markdown
// syntax, and Backspace at a block prefix takes the block apart step by step.

const ALWAYS_ESCAPED = new Set(['*', '_', '`', '~', '[', '\\', '|', '<']);
const LINE_START_ESCAPED = new Set(['#', '>', '-', '+', '=']);

/**
 * The text to insert for one typed character, given the line's text before
 * the cursor. The caller has already excluded code and table lines.
 */
export function escapeTyped(before: string, ch: string): string {
  if (ALWAYS_ESCAPED.has(ch)) return '\\' + ch;
  if (LINE_START_ESCAPED.has(ch) && /^[ \t]*$/.test(before)) return '\\' + ch;
  if ((ch === '.' || ch === ')') && /^[ \t]*\d+$/.test(before)) return '\\' + ch;
  return ch;
}

/**
 * How many characters before the cursor a typed "[" takes along to open a
 * wikilink, or null when it opens none. A "[" right after a "[" is the
 * link's second bracket: after a plain "[" it is inserted as it is (0); after
 * the escaped "\[" that full mode wrote for the first one, that escape is
 * undone too (2), so "[[" stands in the text.
 */
export function wikilinkOpening(before: string): number | null {
  if (!before.endsWith('[')) return null;
  let slashes = 0;
  while (before[before.length - 2 - slashes] === '\\') slashes++;
  return slashes % 2 === 1 ? 2 : 0;
}

/** A line edit: replace [from, to) of the line by `insert`, cursor at `cursor` (line offsets). */
export interface LineEdit {
  from: number;
  to: number;
  insert: string;
  cursor: number;
}

const HEADING = /^(#{1,6}) /;
const TASK = /^([ \t]*)([-*+])[ \t]+\[[ xX]\] ?/;
// A marker counts only with its blank (or alone on its line): "-x" and "**x**" are text.
const LIST_OR_QUOTE = /^([ \t]*)(?:[-*+]|\d+[.)]|>)(?:[ \t]|$)/;

/**
 * Where a line's text begins behind its block prefix (heading marks, a task's
 * bullet and box, a list or quote marker); 0 for a line without one.
 */
export function blockPrefixEnd(line: string): number {
  return (HEADING.exec(line) ?? TASK.exec(line) ?? LIST_OR_QUOTE.exec(line))?.[0].length ?? 0;
}

/**
 * The Backspace edit at line offset `col`, or null when the rule does not
 * apply. The prefix is hidden in full mode, so the line start counts as its
 * end: the line is only joined to the one above once no prefix is left.
 */
export function backspaceAtPrefix(line: string, col: number): LineEdit | null {
  const heading = HEADING.exec(line);
  if (heading && col <= heading[0].length) {
    if (heading[1].length > 1) return { from: 0, to: 1, insert: '', cursor: heading[0].length - 1 };
    return { from: 0, to: 2, insert: '', cursor: 0 };
  }
  const task = TASK.exec(line);
  if (task && col <= task[0].length) {
    const insert = `${task[1]}${task[2]} `;
    return { from: 0, to: task[0].length, insert, cursor: insert.length };
  }
  const list = LIST_OR_QUOTE.exec(line);
  if (list && col <= list[0].length) {
    return { from: 0, to: list[0].length, insert: list[1], cursor: list[1].length };
  }
  return null;
}
