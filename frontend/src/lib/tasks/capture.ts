// The capture syntax of the one-line task inputs: "#tag", "@project",
// ":dateword" (due) and "^dateword" (visible from), the triggers that open
// the pickers at the cursor, and the routing of a capture by "@".

import { parseDateWord } from './dateWords';
import type { ProjectEntry } from '../projects';
import { DUE_MARKER, VISIBLE_FROM_MARKER, WS, collapseBlanks, isBlank, isTagToken, tagOccurrenceRe } from './lineGrammar';

export type Trigger = '#' | '@' | '/';
export type DateKind = 'due' | 'defer';
export const ALL_TRIGGERS: Trigger[] = ['#', '@', '/'];

export interface ActiveTrigger {
  trigger: Trigger;
  start: number;
  end: number;
  fragment: string;
}

export type CaptureKind = 'context' | 'project' | 'due' | 'defer';

export interface CaptureToken {
  kind: CaptureKind;
  from: number;
  to: number;
  raw: string;
  value: string;
  iso?: string | null;
}

const isIdChar = (ch: string) => /^[A-Za-z0-9_-]$/.test(ch);

// The trigger whose word the cursor is in, or null.
export function findTrigger(text: string, cursor: number, triggers: readonly string[] = ALL_TRIGGERS): ActiveTrigger | null {
  if (cursor < 0 || cursor > text.length) return null;
  for (let i = cursor - 1; i >= 0; i--) {
    const ch = text[i];
    if (isBlank(ch)) return null;
    if (!triggers.includes(ch)) continue;
    const prev = i > 0 ? text[i - 1] : null;
    const startsWord = prev === null || isBlank(prev) || (ch !== '/' && !isIdChar(prev));
    if (!startsWord) return null;
    const fragment = text.slice(i + 1, cursor);
    if (ch === '/' && !/^[\d.-]*$/.test(fragment)) return null;
    if (ch === '@' && fragment.includes('.')) return null;
    return { trigger: ch as Trigger, start: i, end: cursor, fragment };
  }
  return null;
}

const KIND_OF: Record<string, CaptureKind> = { '#': 'context', '@': 'project', ':': 'due', '^': 'defer' };
const runRe = new RegExp(`[^${WS.slice(1, -1)}]+`, 'gu');

export function scanCaptureTokens(text: string, now: Date = new Date(), locale = 'de'): CaptureToken[] {
  const tokens: CaptureToken[] = [];
  for (const m of text.matchAll(runRe)) {
    const raw = m[0];
    const from = m.index;
    const to = from + raw.length;
    const first = raw[0];
    const kind = KIND_OF[first];
    if (!kind) continue;
    const value = raw.slice(1);
    if (kind === 'context' || kind === 'project') {
      if (findTrigger(text, to, [first])?.start !== from) continue;
      // A context is drawn only where the index will read a tag.
      if (kind === 'context' && !isTagToken(raw)) continue;
      tokens.push({ kind, from, to, raw, value });
    } else {
      tokens.push({ kind, from, to, raw, value, iso: parseDateWord(value, now, locale) });
    }
  }
  return tokens;
}

function dateToken(kind: DateKind, iso: string): string {
  return `${kind === 'due' ? DUE_MARKER : VISIBLE_FROM_MARKER} ${iso}`;
}

// The typed date words written as the line's date tokens.
export function convertDateTokens(text: string, now: Date = new Date(), locale = 'de'): string {
  const dated = scanCaptureTokens(text, now, locale).filter(
    (t): t is CaptureToken & { kind: DateKind; iso: string } => (t.kind === 'due' || t.kind === 'defer') && !!t.iso,
  );
  let out = text;
  for (const t of dated.reverse()) out = out.slice(0, t.from) + dateToken(t.kind, t.iso) + out.slice(t.to);
  return out;
}

const mentionRe = new RegExp(`(?<=^|${WS})@(?:\\[([^\\]\\n]*)\\]|([^${WS.slice(1, -1)}@\\[\\]]+))?`, 'gu');

// The text without its "@" mentions, and the names mentioned.
export function parseMentions(text: string): { text: string; names: string[] } {
  const names: string[] = [];
  const stripped = text.replace(mentionRe, (whole, bracketed: string | undefined, bare: string | undefined) => {
    if (bare !== undefined && bare.includes('.')) return whole;
    const name = (bracketed ?? bare ?? '').trim();
    if (name !== '') names.push(name);
    return '';
  });
  return { text: collapseBlanks(stripped), names };
}

export type MentionRoute =
  | { kind: 'default'; targetPath: string; strippedText: string }
  | { kind: 'route'; targetPath: string; strippedText: string; projectName: string }
  | { kind: 'fallback'; targetPath: string; strippedText: string; mentionedName: string };

export function routeByMention(text: string, projects: ProjectEntry[], defaultNote: string, singleActionsNote: string): MentionRoute {
  const { text: strippedText, names } = parseMentions(text);
  if (names.length === 0) return { kind: 'default', targetPath: defaultNote, strippedText };
  const wanted = names[names.length - 1];
  const lower = wanted.toLowerCase();
  const project = projects.find((p) => p.name.toLowerCase() === lower);
  if (project) return { kind: 'route', targetPath: project.tasksPath, strippedText, projectName: project.name };
  return { kind: 'fallback', targetPath: singleActionsNote, strippedText, mentionedName: wanted };
}

export function mentionToken(name: string): string {
  return /\s/u.test(name) ? `[${name}]` : name;
}

export interface TextAndCursor {
  text: string;
  cursor: number;
}

export function insertTriggerAtEnd(text: string, trigger: Trigger): TextAndCursor {
  const sep = text !== '' && !isBlank(text[text.length - 1]) ? ' ' : '';
  const out = text + sep + trigger;
  return { text: out, cursor: out.length };
}

// Replaces the trigger's word by the chosen value.
export function applyMention(text: string, at: ActiveTrigger, value: string, dateKind: DateKind): TextAndCursor {
  const inserted = at.trigger === '/' ? dateToken(dateKind, value) : at.trigger === '#' ? `#${value}` : `@${mentionToken(value)}`;
  return { text: text.slice(0, at.start) + inserted + text.slice(at.end), cursor: at.start + inserted.length };
}

const dueTokenRe = new RegExp(`${WS}*${DUE_MARKER}${WS}*\\d{4}-\\d{2}-\\d{2}`, 'u');
const deferTokenRe = new RegExp(`${WS}*\\u{1F441}\\uFE0F?${WS}*\\d{4}-\\d{2}-\\d{2}`, 'u');

export function removeDateToken(text: string, kind: DateKind): string {
  return text
    .replace(kind === 'due' ? dueTokenRe : deferTokenRe, '')
    .replace(/[ \t]{2,}/g, ' ')
    .trimEnd();
}

function dateAfter(text: string, re: RegExp): string | null {
  return re.exec(text)?.[0].match(/\d{4}-\d{2}-\d{2}/)?.[0] ?? null;
}

// Whether the text's visible-from date lies after its due date, which would
// hide the task until it is overdue.
export function isDeferAfterDue(text: string): boolean {
  const due = dateAfter(text, dueTokenRe);
  const defer = dateAfter(text, deferTokenRe);
  return due !== null && defer !== null && defer > due;
}

// Tags the captured text does not already carry as a tag.
export function missingTags(text: string, tags: string[]): string[] {
  return tags.filter((t) => !tagOccurrenceRe(t, 'iu').test(text));
}

// A typed project name turned into the folder name it would have.
export function folderNameFromFragment(fragment: string): string {
  return (
    collapseBlanks(fragment)
      .replaceAll('_', '-')
      .replaceAll(' ', '_')
      // eslint-disable-next-line no-control-regex -- control characters are what it replaces
      .replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '-')
      .replace(/[.\-_]+$/, '')
  );
}

// The capture token that ends exactly at the cursor, for Backspace.
export function tokenEndingAt(tokens: CaptureToken[], cursor: number): CaptureToken | null {
  return tokens.find((t) => t.to === cursor) ?? null;
}
