// The small grammar of a task line that the page's own edits rely on, and the
// pure edits built on it. The index parses notes; the page never does. Each
// edit finds only the elements it changes and leaves every other character of
// the line as it was.
//
// The elements are matched as whole tokens, bounded by blanks or the line's
// ends, exactly where the index reads a token: a marker glued to other text
// ("✅2024-05-01", "x^id-abcde", "#home,") is ordinary text to the index, so
// the page neither removes it nor inserts anything that would glue a new token
// to its neighbour.

// Unicode White_Space, the blanks of the index's grammar (JavaScript's \s
// differs: it lacks U+0085 and adds U+FEFF).
export const WS = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
// The checkbox item's start; the index reads a token right after the box
// ("- [ ]#home") as one too.
const BOX = `^${WS}*[-*+] \\[[ xX]\\]`;
const BEFORE = `(?<=^|${WS}|${BOX})`;
const AFTER = `(?=${WS}|$)`;
const DATE = '\\d{4}-\\d{2}-\\d{2}';

export const TODAY_MARKER = '\u2600\uFE0F';
export const DONE_MARKER = '\u2705';
export const DUE_MARKER = '\u{1F4C5}';
export const VISIBLE_FROM_MARKER = '\u{1F441}\uFE0F';

const wsRe = new RegExp(WS, 'u');
const wsRunRe = new RegExp(`${WS}+`, 'gu');
const checkboxRe = /\[( |x|X)\]/;
const prefixRe = new RegExp(`^${WS}*[-*+]${WS}+\\[[ xX]\\]${WS}*`, 'u');
const doneMarkerRe = new RegExp(`${WS}+${DONE_MARKER}(?:${WS}+${DATE})?${AFTER}`, 'gu');
const todayMarkerRe = new RegExp(`${WS}+${TODAY_MARKER}${AFTER}`, 'gu');
const trailingAnchorRe = new RegExp(`${WS}+\\^[A-Za-z0-9_-]+${WS}*$`, 'u');
const trailingWsRe = new RegExp(`${WS}*$`, 'u');
// The index reads a block id only as the line's last token.
const blockIdRe = new RegExp(`(?:${WS}|(?<=${BOX}))\\^(id-[A-Za-z0-9_-]{5,})${WS}*$`, 'u');
const todayInsertRe = new RegExp(`(?<=${WS})(?:\\u{1F441}|${DUE_MARKER}|![1-3]|${DONE_MARKER}|\\^[A-Za-z0-9_-])`, 'u');
const tagInsertRe = new RegExp(`${WS}+(?:${DUE_MARKER}|!\\d|\\^[A-Za-z0-9_])`, 'u');

// The tokens the index reads, as patterns over a line, for the views that
// mark them (the editor's pills, the capture field's): a tag, a due date in
// any of its forms ("📅 DATE", "[due::DATE]", "[due:: DATE]", "@DATE"; its date
// in the first group that is set; of several, the index takes the first), the
// today marker, and the block id at the line's end.
export const tagTokenRe = () => new RegExp(`${BEFORE}#[A-Za-z0-9_-]+${AFTER}`, 'gu');
export const dueTokenRe = () => new RegExp(`${BEFORE}(?:${DUE_MARKER}${WS}+(${DATE})|\\[due::${WS}*(${DATE})\\]|@(${DATE}))${AFTER}`, 'gu');
export const todayTokenRe = () => new RegExp(`${BEFORE}${TODAY_MARKER}${AFTER}`, 'gu');
export const blockIdTokenRe = () => new RegExp(`(?:${WS}+|(?<=${BOX}))\\^id-[A-Za-z0-9_-]{5,}${WS}*$`, 'u');

// Whether a blank-free word is a tag to the index: "#" and id characters.
export function isTagToken(word: string): boolean {
  return /^#[A-Za-z0-9_-]+$/.test(word);
}

export function isBlank(ch: string): boolean {
  return wsRe.test(ch);
}

// Every run of blanks as one U+0020, trimmed. Also keeps a typed or pasted
// line break from splitting a task line in two.
export function collapseBlanks(text: string): string {
  return text.replace(wsRunRe, ' ').trim();
}

function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A tag written as the index reads it: "#" + the tag as a whole token,
// compared ignoring case.
export function tagOccurrenceRe(tag: string, flags = 'giu'): RegExp {
  return new RegExp(`${BEFORE}#${escapeRe(tag)}${AFTER}`, flags);
}

export function hasTagOccurrence(line: string, tag: string): boolean {
  return tagOccurrenceRe(tag, 'iu').test(line);
}

// Runs `edit` on the line without its trailing CR and puts the CR back.
function keepingCr(line: string, edit: (body: string) => string): string {
  const cr = line.endsWith('\r');
  const body = cr ? line.slice(0, -1) : line;
  return edit(body) + (cr ? '\r' : '');
}

function insertAt(s: string, at: number, text: string): string {
  return s.slice(0, at) + text + s.slice(at);
}

function beforeTrailingBlanks(s: string): number {
  return trailingWsRe.exec(s)!.index;
}

// Done toggle: flips the first checkbox, drops every done marker, and when the
// task was open adds " ✅ {date}" before a trailing anchor ("^…") or at the end.
export function toggleDoneText(line: string, date: string): string {
  return keepingCr(line, (body) => {
    const box = checkboxRe.exec(body);
    if (!box) return body;
    const wasOpen = box[1] === ' ';
    let s = body.slice(0, box.index) + (wasOpen ? '[x]' : '[ ]') + body.slice(box.index + 3);
    s = s.replace(doneMarkerRe, '');
    if (!wasOpen) return s;
    const anchor = trailingAnchorRe.exec(s);
    return insertAt(s, anchor ? anchor.index : beforeTrailingBlanks(s), ` ${DONE_MARKER} ${date}`);
  });
}

// Completing: an open task gets its box ticked and today's completion date;
// a finished one is left exactly as it is, date included.
export function completeText(line: string, date: string): string {
  const box = checkboxRe.exec(line);
  return box && box[1] === ' ' ? toggleDoneText(line, date) : line;
}

// Today marker: removed with the blanks before it when present; otherwise put
// before the first date, priority, done or anchor token, else at the end.
export function toggleTodayMarkerText(line: string, hasMarker: boolean): string {
  return keepingCr(line, (body) => {
    if (hasMarker) return body.replace(todayMarkerRe, '');
    const at = todayInsertRe.exec(body);
    if (at) return insertAt(body, at.index, `${TODAY_MARKER} `);
    return insertAt(body, beforeTrailingBlanks(body), ` ${TODAY_MARKER}`);
  });
}

export interface EditableTask {
  text: string;
  tags: string[];
  hasTodayMarker: boolean;
  visibleFrom: string | null;
  due: string | null;
  prio: number | null;
  doneDate: string | null;
}

// The text a task is edited as: its text and every token but the block id,
// in one fixed order.
export function taskEditText(task: EditableTask): string {
  const parts = [task.text.trim(), ...task.tags.map((t) => `#${t}`)];
  if (task.hasTodayMarker) parts.push(TODAY_MARKER);
  if (task.visibleFrom) parts.push(`${VISIBLE_FROM_MARKER} ${task.visibleFrom}`);
  if (task.due) parts.push(`${DUE_MARKER} ${task.due}`);
  if (task.prio) parts.push(`!${task.prio}`);
  if (task.doneDate) parts.push(`${DONE_MARKER} ${task.doneDate}`);
  return parts.filter((p) => p !== '').join(' ');
}

// The block id at the end of a line ("id-…", without "^"), or null.
export function trailingBlockId(line: string): string | null {
  return blockIdRe.exec(line.endsWith('\r') ? line.slice(0, -1) : line)?.[1] ?? null;
}

// The line with a new body: its prefix (bullet, checkbox, indentation) and its
// block id stay.
export function rewriteTaskBody(line: string, text: string): string {
  return keepingCr(line, (body) => {
    const m = prefixRe.exec(body);
    // "- [ ]call" is a task to the index; its prefix gains the blank the new
    // text needs instead of being replaced (which would drop indentation and
    // the done state).
    const prefix = m ? (m[0].endsWith(']') ? `${m[0]} ` : m[0]) : '- [ ] ';
    const id = trailingBlockId(body);
    return prefix + collapseBlanks(text) + (id ? ` ^${id}` : '');
  });
}

// A task line as a list names it: without its bullet, box and block id, its
// tags and other tokens as written.
export function taskLineLabel(line: string): string {
  const body = line.endsWith('\r') ? line.slice(0, -1) : line;
  const id = blockIdRe.exec(body);
  return collapseBlanks((id ? body.slice(0, id.index) : body).replace(prefixRe, ''));
}

// "id-" and ten lower-case hex digits from the cryptographic random source.
export function mintBlockId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(5));
  return 'id-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function appendBlockId(line: string, id: string): string {
  return keepingCr(line, (body) => insertAt(body, beforeTrailingBlanks(body), ` ^${id}`));
}

// Moves a task from its list's own context to another: the own tag becomes the
// new one (once; further copies go), or the new tag is added when the line has
// no own tag.
export function retagTaskLine(line: string, ownTag: string | null, newTag: string): string {
  return keepingCr(line, (body) => {
    const newPresent = hasTagOccurrence(body, newTag);
    if (ownTag && hasTagOccurrence(body, ownTag)) {
      let out = '';
      let pos = 0;
      let replaced = newPresent;
      for (const m of body.matchAll(tagOccurrenceRe(ownTag))) {
        out += body.slice(pos, m.index);
        pos = m.index + m[0].length;
        if (!replaced) {
          out += `#${newTag}`;
          replaced = true;
        } else if (out !== '' && isBlank(out[out.length - 1])) {
          out = out.slice(0, -1);
        } else if (pos < body.length && isBlank(body[pos])) {
          pos += 1;
        }
      }
      return out + body.slice(pos);
    }
    if (newPresent) return body;
    const at = tagInsertRe.exec(body);
    return insertAt(body, at ? at.index : beforeTrailingBlanks(body), ` #${newTag}`);
  });
}

// A new open task line with its tags and block id.
export function newTaskLine(text: string, tags: string[], id: string): string {
  const tagText = tags.map((t) => ` #${t}`).join('');
  return `- [ ] ${collapseBlanks(text)}${tagText} ^${id}`;
}
