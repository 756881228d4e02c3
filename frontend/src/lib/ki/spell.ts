// The spell check's rules, apart from its requests: what the model is told,
// how its answer becomes corrections, where they land in the note, which lines
// are worth sending, and how placed corrections follow later edits.

import type { ChangeDesc, Text } from '@codemirror/state';
import type { Correction } from '../editor/spellMarks';

export type { Correction };

/** A correction as the model reports it, before it is placed in the note. */
export type Finding = Omit<Correction, 'from' | 'to'>;

// What the model is told, the same in every language of the page.
export const SPELL_INSTRUCTION =
  "You are a meticulous spelling and grammar checker. You receive a snippet of the user's note (any language). " +
  'Return ONLY a compact JSON array of corrections, no prose, no markdown fences. ' +
  'Each item: {"original": <the exact wrong substring as it appears>, "suggestions": [<up to 3 corrections, best first>], "reason": <short, optional>}. ' +
  'Only include genuine errors. If there are none, return []. Never invent text that is not present. ' +
  'Preserve the original casing in "original".';

export const SPELL_MAX_TOKENS = 1024;

/** The answer's JSON list of corrections; anything else gives none. */
export function parseSpellReply(answer: string): Finding[] {
  const start = answer.indexOf('[');
  const end = answer.lastIndexOf(']');
  if (start < 0 || end < start) return [];
  let list: unknown;
  try {
    list = JSON.parse(answer.slice(start, end + 1));
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const found: Finding[] = [];
  for (const item of list) {
    if (item === null || typeof item !== 'object' || Array.isArray(item)) continue;
    const { original, suggestions, reason } = item as Record<string, unknown>;
    if (typeof original !== 'string' || original.trim() === '') continue;
    const wrong = original.trim();
    const kept = (Array.isArray(suggestions) ? suggestions : [])
      .filter((s): s is string => typeof s === 'string')
      .map((s) => s.trim())
      .filter((s) => s !== '' && s !== wrong);
    if (kept.length === 0) continue;
    found.push(typeof reason === 'string' ? { original, suggestions: kept, reason } : { original, suggestions: kept });
  }
  return found;
}

const fold = (word: string) => word.trim().toLowerCase();

/** The vault's word list, compared without regard to case. */
export class SpellDictionary {
  private words = new Set<string>();

  replace(words: readonly string[]): void {
    this.words = new Set(words.map(fold));
  }

  has(word: string): boolean {
    return this.words.has(fold(word));
  }

  /** Adds the word; false when it was known already (in any case). */
  add(word: string): boolean {
    if (this.has(word)) return false;
    this.words.add(fold(word));
    return true;
  }

  without<T extends Finding>(list: readonly T[]): T[] {
    return list.filter((c) => !this.has(c.original));
  }
}

/**
 * Places each finding at the first occurrence of its original in the checked
 * text that no earlier finding took; the offsets are the note's.
 */
export function placeFindings(list: readonly Finding[], text: string, offset: number): Correction[] {
  const taken: Array<[number, number]> = [];
  const placed: Correction[] = [];
  for (const finding of list) {
    const len = finding.original.length;
    for (let at = text.indexOf(finding.original); at >= 0; at = text.indexOf(finding.original, at + 1)) {
      if (taken.some(([from, to]) => at < to && from < at + len)) continue;
      taken.push([at, at + len]);
      placed.push({ ...finding, from: offset + at, to: offset + at + len });
      break;
    }
  }
  return placed;
}

/**
 * The corrections after a change of the note: each range follows the change
 * (text typed at its edges stays outside), and one whose range no longer
 * holds its original is dropped.
 */
export function mapCorrections(list: readonly Correction[], changes: ChangeDesc, doc: Text): Correction[] {
  if (changes.empty) return [...list];
  const kept: Correction[] = [];
  for (const c of list) {
    const from = changes.mapPos(c.from, 1);
    const to = changes.mapPos(c.to, -1);
    if (from < to && to <= doc.length && doc.sliceString(from, to) === c.original) kept.push({ ...c, from, to });
  }
  return kept;
}

export interface Span {
  from: number;
  to: number;
}

/**
 * The inline list after a check of `span`: the entries outside the span stay,
 * the new ones replace whatever the span showed before.
 */
export function mergeChecked(list: readonly Correction[], span: Span, fresh: readonly Correction[]): Correction[] {
  const outside = list.filter((c) => c.to <= span.from || c.from >= span.to);
  return [...outside, ...fresh].sort((a, b) => a.from - b.from);
}

/**
 * The text last checked at each line start of the open note, following its
 * edits. A line is worth sending only when its text differs from that.
 */
export class CheckedLines {
  private lines = new Map<number, string>();

  isNew(from: number, text: string): boolean {
    return this.lines.get(from) !== text;
  }

  record(from: number, text: string): void {
    this.lines.set(from, text);
  }

  /** Forgets a record (a check that failed), unless a newer text took its place. */
  forget(from: number, text: string): void {
    if (this.lines.get(from) === text) this.lines.delete(from);
  }

  map(changes: ChangeDesc): void {
    if (changes.empty || this.lines.size === 0) return;
    const next = new Map<number, string>();
    // Text typed at a line's start, a line break included, pushes the line on.
    for (const [from, text] of this.lines) next.set(changes.mapPos(from, 1), text);
    this.lines = next;
  }

  clear(): void {
    this.lines.clear();
  }
}
