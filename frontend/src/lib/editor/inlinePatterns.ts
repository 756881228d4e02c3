// The line patterns the live preview renders without the syntax tree:
// wikilinks, block ids, due dates, the today marker and tags. Offsets are
// relative to the line.

export interface WikilinkMatch {
  from: number;
  to: number;
  target: string;
  display: string;
}

export interface PatternMatch {
  from: number;
  to: number;
}

export interface DateMatch extends PatternMatch {
  date: string;
}

export interface TagMatch extends PatternMatch {
  tag: string;
}

export interface LinePatterns {
  wikilinks: WikilinkMatch[];
  blockId: PatternMatch | null;
  dates: DateMatch[];
  todays: PatternMatch[];
  tags: TagMatch[];
}

const WIKILINK = /\[\[([^[\]\n|]+)(?:\|([^[\]\n]*))?\]\]/g;
const BLOCK_ID = /[ \t]+\^id-[A-Za-z0-9_-]{5,}[ \t]*$/;
const DUE_DATE = /📅 (\d{4}-\d{2}-\d{2})/g;
export const TODAY_MARKER = '☀️';
const TAG = /#[A-Za-z0-9_-]+/g;
const TAG_CHAR = /[A-Za-z0-9_-]/;

/**
 * Finds the rendered patterns of one line. `inCode` tells whether a line
 * offset lies inside a code span or block; matches starting there are left
 * out, and dates, today markers and tags overlapping a wikilink as well.
 */
export function findLinePatterns(line: string, inCode: (offset: number) => boolean = () => false): LinePatterns {
  const wikilinks: WikilinkMatch[] = [];
  for (const m of line.matchAll(WIKILINK)) {
    const from = m.index;
    if (line[from - 1] === '\\' || inCode(from)) continue;
    const target = m[1].trim();
    const alias = m[2]?.trim();
    wikilinks.push({ from, to: from + m[0].length, target, display: alias || target });
  }
  const clear = (from: number, to: number) =>
    !inCode(from) && !wikilinks.some((w) => from < w.to && to > w.from);

  const idMatch = BLOCK_ID.exec(line);
  const blockId = idMatch && !inCode(idMatch.index) ? { from: idMatch.index, to: line.length } : null;

  const dates: DateMatch[] = [];
  for (const m of line.matchAll(DUE_DATE)) {
    if (clear(m.index, m.index + m[0].length)) dates.push({ from: m.index, to: m.index + m[0].length, date: m[1] });
  }

  const todays: PatternMatch[] = [];
  for (let i = line.indexOf(TODAY_MARKER); i >= 0; i = line.indexOf(TODAY_MARKER, i + TODAY_MARKER.length)) {
    if (clear(i, i + TODAY_MARKER.length)) todays.push({ from: i, to: i + TODAY_MARKER.length });
  }

  const tags: TagMatch[] = [];
  for (const m of line.matchAll(TAG)) {
    const from = m.index;
    const before = line[from - 1];
    if (from === 0 || before === '\\' || TAG_CHAR.test(before)) continue;
    if (clear(from, from + m[0].length)) tags.push({ from, to: from + m[0].length, tag: m[0].slice(1) });
  }
  return { wikilinks, blockId, dates, todays, tags };
}
