// The line patterns the live preview renders without the syntax tree:
// wikilinks, block ids, due dates, the today marker and tags. Offsets are
// relative to the line.

import { blockIdTokenRe, dueTokenRe, tagTokenRe, todayTokenRe } from '../tasks/lineGrammar';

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
// Tags, dates, the today marker and the block id as the index reads them, so
// that what is drawn as a pill is what lists and contexts show.
const BLOCK_ID = blockIdTokenRe();
const DUE_DATE = dueTokenRe();
const TODAY = todayTokenRe();
const TAG = tagTokenRe();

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
  const clear = (from: number, to: number) => !inCode(from) && !wikilinks.some((w) => from < w.to && to > w.from);

  const idMatch = BLOCK_ID.exec(line);
  const blockId = idMatch && !inCode(idMatch.index) ? { from: idMatch.index, to: line.length } : null;

  // The index takes a line's first due date and drops the others.
  const dates: DateMatch[] = [];
  const due = line.matchAll(DUE_DATE).next().value;
  if (due && clear(due.index, due.index + due[0].length))
    dates.push({ from: due.index, to: due.index + due[0].length, date: due[1] ?? due[2] ?? due[3] });

  const todays: PatternMatch[] = [];
  for (const m of line.matchAll(TODAY)) {
    if (clear(m.index, m.index + m[0].length)) todays.push({ from: m.index, to: m.index + m[0].length });
  }

  const tags: TagMatch[] = [];
  for (const m of line.matchAll(TAG)) {
    const from = m.index;
    // At the line's start it is a heading's marks, not a tag.
    if (from === 0) continue;
    if (clear(from, from + m[0].length)) tags.push({ from, to: from + m[0].length, tag: m[0].slice(1) });
  }
  return { wikilinks, blockId, dates, todays, tags };
}
