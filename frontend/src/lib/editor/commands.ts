// The editing commands: each is a text transformation on the document and
// the selection that produces ordinary editor changes, so it is undone and
// saved like typing. Each answers whether it acted.

import { type ChangeSpec, EditorSelection, type EditorState, type StateCommand, type Transaction, type TransactionSpec } from '@codemirror/state';
import { indentUnit } from '@codemirror/language';
import { backspaceAtPrefix } from './fullModeTyping';
import { listRunAround, renumberRun } from './listRenumber';

type Line = ReturnType<EditorState['doc']['line']>;

/** The distinct lines touched by any selection range, in order of first appearance. */
export function selectedLines(state: EditorState): Line[] {
  const seen = new Set<number>();
  const lines: Line[] = [];
  for (const r of state.selection.ranges) {
    const last = state.doc.lineAt(r.to).number;
    for (let n = state.doc.lineAt(r.from).number; n <= last; n++) {
      if (seen.has(n)) continue;
      seen.add(n);
      lines.push(state.doc.line(n));
    }
  }
  return lines;
}

function send(dispatch: (tr: Transaction) => void, state: EditorState, spec: TransactionSpec) {
  dispatch(state.update({ scrollIntoView: true, userEvent: 'input', ...spec }));
}

export function toggleWrap(before: string, after: string): StateCommand {
  return ({ state, dispatch }) => {
    const tr = state.changeByRange((range) => {
      const outerFrom = range.from - before.length;
      const outerTo = range.to + after.length;
      const wrapped =
        outerFrom >= 0 &&
        outerTo <= state.doc.length &&
        state.sliceDoc(outerFrom, range.from) === before &&
        state.sliceDoc(range.to, outerTo) === after;
      if (wrapped) {
        return {
          changes: [
            { from: outerFrom, to: range.from },
            { from: range.to, to: outerTo },
          ],
          range: EditorSelection.range(range.anchor - before.length, range.head - before.length),
        };
      }
      return {
        changes: [
          { from: range.from, insert: before },
          { from: range.to, insert: after },
        ],
        range: EditorSelection.range(range.anchor + before.length, range.head + before.length),
      };
    });
    send(dispatch, state, tr);
    return true;
  };
}

export const insertWikilink: StateCommand = ({ state, dispatch }) => {
  const tr = state.changeByRange((range) => {
    if (range.empty) {
      return { changes: { from: range.from, insert: '[[]]' }, range: EditorSelection.cursor(range.from + 2) };
    }
    return {
      changes: [
        { from: range.from, insert: '[[' },
        { from: range.to, insert: ']]' },
      ],
      range: EditorSelection.cursor(range.to + 2),
    };
  });
  send(dispatch, state, tr);
  return true;
};

// The change that turns `before` (at `from`) into `after`, touching only the differing middle.
function lineChange(from: number, before: string, after: string): ChangeSpec {
  let head = 0;
  while (head < before.length && head < after.length && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < before.length - head && tail < after.length - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) {
    tail++;
  }
  return { from: from + head, to: from + before.length - tail, insert: after.slice(head, after.length - tail) };
}

function replaceLinePrefixes(state: EditorState, dispatch: (tr: Transaction) => void, edit: (text: string) => string) {
  const changes: ChangeSpec[] = [];
  for (const line of selectedLines(state)) {
    const next = edit(line.text);
    if (next !== line.text) changes.push(lineChange(line.from, line.text, next));
  }
  if (changes.length) send(dispatch, state, prefixEdit(state, changes));
}

// Line-prefix changes: a cursor at the line start goes behind the new prefix.
function prefixEdit(state: EditorState, changes: ChangeSpec[]): TransactionSpec {
  const set = state.changes(changes);
  return { changes: set, selection: state.selection.map(set, 1) };
}

const HEADING_MARK = /^#{1,6}[ \t]*/;

export function setHeading(level: number): StateCommand {
  return ({ state, dispatch }) => {
    replaceLinePrefixes(state, dispatch, (text) => {
      const body = text.replace(HEADING_MARK, '');
      return level > 0 ? '#'.repeat(level) + ' ' + body : body;
    });
    return true;
  };
}

export const toggleBulletList: StateCommand = ({ state, dispatch }) => {
  const lines = selectedLines(state);
  const all = lines.every((l) => l.text.startsWith('- '));
  replaceLinePrefixes(state, dispatch, (text) => (all ? text.slice(2) : text.startsWith('- ') ? text : '- ' + text));
  return true;
};

const ANY_PREFIX = /^([ \t]*)(?:[-*+][ \t]+\[[ xX]\][ \t]?|[-*+][ \t]|\d+[.)][ \t]|>[ \t]?)/;

// The toggles whose prefix replaces whatever list or quote marker a line had.
function prefixToggle(pattern: RegExp, prefix: string): StateCommand {
  return ({ state, dispatch }) => {
    const lines = selectedLines(state);
    const all = lines.every((l) => pattern.test(l.text));
    replaceLinePrefixes(state, dispatch, (text) => {
      if (all) return text.replace(pattern, '$1');
      if (pattern.test(text)) return text;
      const m = ANY_PREFIX.exec(text);
      const indent = m ? m[1] : (/^[ \t]*/.exec(text)?.[0] ?? '');
      const body = m ? text.slice(m[0].length) : text.slice(indent.length);
      return indent + prefix + body;
    });
    return true;
  };
}

export const toggleChecklist = prefixToggle(/^([ \t]*)[-*+] \[[ xX]\] /, '- [ ] ');
export const toggleNumberedList = prefixToggle(/^([ \t]*)\d+[.)] /, '1. ');
export const toggleQuote = prefixToggle(/^([ \t]*)> /, '> ');

const FENCE = /^[ \t]*```/;

export const toggleCodeBlock: StateCommand = ({ state, dispatch }) => {
  const lines = selectedLines(state);
  const first = Math.min(...lines.map((l) => l.number));
  const last = Math.max(...lines.map((l) => l.number));
  const above = first > 1 ? state.doc.line(first - 1) : null;
  const below = last < state.doc.lines ? state.doc.line(last + 1) : null;
  if (above && below && FENCE.test(above.text) && FENCE.test(below.text)) {
    send(dispatch, state, {
      changes: [
        { from: above.from, to: above.to + 1 },
        { from: below.from - 1, to: below.to },
      ],
    });
    return true;
  }
  const start = state.doc.line(first).from;
  const end = state.doc.line(last).to;
  send(dispatch, state, {
    changes: [
      { from: start, insert: '```\n' },
      { from: end, insert: '\n```' },
    ],
    selection: EditorSelection.cursor(start + 3),
  });
  return true;
};

export const insertRule: StateCommand = ({ state, dispatch }) => {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  if (line.text.trim() === '') {
    send(dispatch, state, { changes: { from: line.from, to: head, insert: '---\n' }, selection: EditorSelection.cursor(line.from + 4) });
  } else {
    send(dispatch, state, { changes: { from: line.to, insert: '\n---\n' }, selection: EditorSelection.cursor(line.to + 5) });
  }
  return true;
};

export const toggleComment: StateCommand = ({ state, dispatch }) => {
  const line = state.doc.lineAt(state.selection.main.head);
  if (line.text.startsWith('<!-- ') && line.text.endsWith(' -->') && line.length >= 9) {
    send(dispatch, state, {
      changes: [
        { from: line.from, to: line.from + 5 },
        { from: line.to - 4, to: line.to },
      ],
    });
  } else {
    send(dispatch, state, {
      changes: [
        { from: line.from, insert: '<!-- ' },
        { from: line.to, insert: ' -->' },
      ],
    });
  }
  return true;
};

/** The changes that renumber the list run around the cursor line of `state`. */
export function renumberChanges(state: EditorState): ChangeSpec[] {
  const lines: string[] = [];
  for (const l of state.doc.iterLines()) lines.push(l);
  const at = state.doc.lineAt(state.selection.main.head).number - 1;
  const run = listRunAround(lines, at);
  if (!run) return [];
  const [first, last] = run;
  const fresh = renumberRun(lines.slice(first, last + 1));
  const changes: ChangeSpec[] = [];
  fresh.forEach((text, i) => {
    if (text === lines[first + i]) return;
    changes.push(lineChange(state.doc.line(first + i + 1).from, lines[first + i], text));
  });
  return changes;
}

// Applies `spec` and renumbers the list around the cursor, in one change.
function sendRenumbered(dispatch: (tr: Transaction) => void, state: EditorState, spec: TransactionSpec): void {
  const first = state.update({ scrollIntoView: true, userEvent: 'input', ...spec });
  const more = renumberChanges(first.state);
  if (!more.length) return dispatch(first);
  const extra = first.state.changes(more);
  dispatch(
    state.update({
      changes: first.changes.compose(extra),
      selection: first.state.selection.map(extra),
      scrollIntoView: true,
      userEvent: 'input',
    }),
  );
}

function shift(direction: 1 | -1): StateCommand {
  return ({ state, dispatch }) => {
    const unit = state.facet(indentUnit) === '\t' ? '\t' : '  ';
    const changes: ChangeSpec[] = [];
    for (const line of selectedLines(state)) {
      if (direction > 0) changes.push({ from: line.from, insert: unit });
      else {
        const lead = /^[ \t]*/.exec(line.text)![0];
        const drop = lead.startsWith('\t') ? 1 : Math.min(unit.length, lead.length);
        if (drop) changes.push({ from: line.from, to: line.from + drop });
      }
    }
    if (!changes.length) return direction < 0;
    sendRenumbered(dispatch, state, prefixEdit(state, changes));
    return true;
  };
}

export const indentLines = shift(1);
export const outdentLines = shift(-1);

const TASK_LINE = /^([ \t]*)([-*+])([ \t]+)\[[ xX]\][ \t]?(.*)$/;
const BULLET_LINE = /^([ \t]*)([-*+])[ \t]+(.*)$/;
const NUMBER_LINE = /^([ \t]*)(\d+)([.)])[ \t]+(.*)$/;

/** Enter on a list line: continue the list, or end it on an item without text. */
export const continueList: StateCommand = ({ state, dispatch }) => {
  const sel = state.selection.main;
  if (!sel.empty || state.selection.ranges.length > 1) return false;
  const line = state.doc.lineAt(sel.head);
  const clear = () => {
    send(dispatch, state, { changes: { from: line.from, to: line.to }, selection: EditorSelection.cursor(line.from) });
    return true;
  };
  const insert = (text: string, renumber = false) =>
    (renumber ? sendRenumbered : send)(dispatch, state, {
      changes: { from: sel.head, insert: text },
      selection: EditorSelection.cursor(sel.head + text.length),
    });
  const task = TASK_LINE.exec(line.text);
  if (task) {
    if (task[4].trim() === '') return clear();
    insert(`\n${task[1]}${task[2]} [ ] `);
    return true;
  }
  const num = NUMBER_LINE.exec(line.text);
  if (num) {
    if (num[4].trim() === '') return clear();
    insert(`\n${num[1]}${Number(num[2]) + 1}${num[3]} `, true);
    return true;
  }
  const bullet = BULLET_LINE.exec(line.text);
  if (bullet) {
    if (bullet[3].trim() === '') return clear();
    insert(`\n${bullet[1]}${bullet[2]} `);
    return true;
  }
  return false;
};

/** Backspace of full mode at a heading, task, list or quote prefix. */
export const fullModeBackspace: StateCommand = ({ state, dispatch }) => {
  const sel = state.selection.main;
  if (!sel.empty || state.selection.ranges.length > 1) return false;
  const line = state.doc.lineAt(sel.head);
  const edit = backspaceAtPrefix(line.text, sel.head - line.from);
  if (!edit) return false;
  send(dispatch, state, {
    changes: { from: line.from + edit.from, to: line.from + edit.to, insert: edit.insert },
    selection: EditorSelection.cursor(line.from + edit.cursor),
    userEvent: 'delete.backward',
  });
  return true;
};
