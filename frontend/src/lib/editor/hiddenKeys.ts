// Keys next to what the live modes hide. Hidden marks (heading and list
// prefixes, emphasis marks, link addresses, block ids) take no room on the
// screen, so a key pressed next to them acts on the nearest visible
// character instead: Backspace and Delete step over them, Home and Ctrl+Home
// land behind them, and a mode change never leaves the cursor inside them.
// Widgets (pills, checkboxes, images) are removed only as a whole, by a key
// aimed at them; block widgets (front matter, tables) are never removed by
// Backspace or Delete.

import { EditorSelection, type EditorState, type RangeSet, findClusterBreak } from '@codemirror/state';
import { type Command, type Decoration, EditorView, keymap } from '@codemirror/view';
import { findFrontMatter } from './frontMatter';
import { blockPrefixEnd } from './fullModeTyping';
import { invisibleRanges } from './invisibleRanges';
import { inCode } from './preview';

interface Span {
  from: number;
  to: number;
  block: boolean;
}

function spans(sets: readonly RangeSet<Decoration>[], from: number, to: number): Span[] {
  const out: Span[] = [];
  for (const set of sets) {
    set.between(from, to, (a, b, value) => {
      out.push({ from: a, to: b, block: !!value.spec.block });
    });
  }
  return out;
}

const invisibleOf = (view: EditorView) => view.state.facet(invisibleRanges).map((f) => f(view));
const atomsOf = (view: EditorView) => view.state.facet(EditorView.atomicRanges).map((f) => f(view));

/** Moves `pos` back over hidden ranges that end at or hold it. */
function skipHiddenBack(hidden: readonly RangeSet<Decoration>[], pos: number): number {
  for (;;) {
    const span = spans(hidden, pos, pos).find((s) => s.from < pos && s.to >= pos);
    if (!span) return pos;
    pos = span.from;
  }
}

/** Moves `pos` forward over hidden ranges that start at or hold it. */
function skipHiddenForward(hidden: readonly RangeSet<Decoration>[], pos: number): number {
  for (;;) {
    const span = spans(hidden, pos, pos).find((s) => s.from <= pos && s.to > pos);
    if (!span) return pos;
    pos = span.to;
  }
}

// A widget range (an atomic range that is not merely hidden) touching `pos`.
function widgetAt(view: EditorView, pos: number, hidden: readonly RangeSet<Decoration>[], test: (s: Span) => boolean) {
  const invisible = spans(hidden, pos, pos);
  return spans(atomsOf(view), pos, pos).find((s) => test(s) && !invisible.some((h) => h.from === s.from && h.to === s.to));
}

function remove(view: EditorView, from: number, to: number, event: string): boolean {
  view.dispatch({
    changes: { from, to },
    selection: EditorSelection.cursor(from),
    userEvent: event,
    scrollIntoView: true,
  });
  return true;
}

/** Backspace over what is seen: one visible character, a whole widget, or a line break. */
export const deleteVisibleBackward: Command = (view) => {
  const { state } = view;
  const sel = state.selection.main;
  if (!sel.empty || state.selection.ranges.length > 1) return false;
  const hidden = invisibleOf(view);
  const pos = skipHiddenBack(hidden, sel.head);
  const widget = widgetAt(view, pos, hidden, (s) => s.from < pos && s.to >= pos);
  if (widget) {
    if (widget.block || widget.to > pos) return true;
    return remove(view, widget.from, pos, 'delete.backward');
  }
  if (pos === 0) return true;
  const line = state.doc.lineAt(pos);
  if (pos === line.from) {
    // Joining a line to a front matter or table block would change the block.
    if (widgetAt(view, pos - 1, hidden, (s) => s.block && s.to === pos - 1)) return true;
    if (pos === sel.head) return false;
    return remove(view, pos - 1, pos, 'delete.backward');
  }
  if (pos === sel.head) return false;
  return remove(view, line.from + findClusterBreak(line.text, pos - line.from, false), pos, 'delete.backward');
};

/** Delete over what is seen, the mirror of Backspace. */
export const deleteVisibleForward: Command = (view) => {
  const { state } = view;
  const sel = state.selection.main;
  if (!sel.empty || state.selection.ranges.length > 1) return false;
  const hidden = invisibleOf(view);
  const pos = skipHiddenForward(hidden, sel.head);
  const widget = widgetAt(view, pos, hidden, (s) => s.from <= pos && s.to > pos);
  if (widget) {
    if (widget.block || widget.from < pos) return true;
    const end = widget.to;
    view.dispatch({ changes: { from: pos, to: end }, userEvent: 'delete.forward', scrollIntoView: true });
    return true;
  }
  if (pos === state.doc.length) return true;
  const line = state.doc.lineAt(pos);
  const to = pos === line.to ? pos + 1 : line.from + findClusterBreak(line.text, pos - line.from, true);
  if (pos === line.to && widgetAt(view, to, hidden, (s) => s.block && s.from === to)) return true;
  if (pos === sel.head) return false;
  view.dispatch({ changes: { from: pos, to }, userEvent: 'delete.forward', scrollIntoView: true });
  return true;
};

/**
 * Where a line's visible text begins: behind the block prefix in full mode,
 * behind a heading's marks in live mode (the only prefix it hides on the
 * cursor line); the line start inside code.
 */
export function lineTextStart(state: EditorState, pos: number, fullHide: boolean): number {
  const line = state.doc.lineAt(pos);
  if (inCode(state, line.from)) return line.from;
  if (fullHide) return line.from + blockPrefixEnd(line.text);
  return line.from + (/^#{1,6}[ \t]/.exec(line.text)?.[0].length ?? 0);
}

// Home goes to the start of the line's text. The visual line start would put
// the cursor before hidden marks (before a number, or between a task's
// bullet and its box), where typing breaks the line.
function homeToText(fullHide: boolean, extend: boolean): Command {
  return (view) => {
    const { state } = view;
    const ranges = state.selection.ranges.map((r) => {
      const target = view.moveToLineBoundary(r, false);
      const textStart = lineTextStart(state, r.head, fullHide);
      const head = target.head < textStart ? textStart : target.head;
      return extend ? EditorSelection.range(r.anchor, head) : EditorSelection.cursor(head);
    });
    view.dispatch({ selection: EditorSelection.create(ranges, state.selection.mainIndex), scrollIntoView: true, userEvent: 'select' });
    return true;
  };
}

/** The first place text can be typed: behind front matter, at the first line's text. */
export function documentTextStart(state: EditorState, fullHide: boolean): number {
  const fm = findFrontMatter(state.doc.toJSON());
  if (!fm) return lineTextStart(state, 0, fullHide);
  if (fm.endLine >= state.doc.lines) return state.doc.length;
  return lineTextStart(state, state.doc.line(fm.endLine + 1).from, fullHide);
}

function docStartToText(fullHide: boolean, extend: boolean): Command {
  return (view) => {
    const head = documentTextStart(view.state, fullHide);
    const anchor = extend ? view.state.selection.main.anchor : head;
    view.dispatch({ selection: EditorSelection.range(anchor, head), scrollIntoView: true, userEvent: 'select' });
    return true;
  };
}

/**
 * After the hidden ranges changed under it (a mode change), moves a cursor
 * that now sits inside an atomic range to the range's end, or behind the
 * line break that follows a block. Answers whether it moved.
 */
export function moveCursorOutOfHidden(view: EditorView): boolean {
  const { state } = view;
  const atoms = atomsOf(view);
  let moved = false;
  const edge = (pos: number): number => {
    const span = spans(atoms, pos, pos).find((s) => s.from < pos && s.to > pos);
    if (!span) return pos;
    moved = true;
    return span.block && span.to < state.doc.length ? span.to + 1 : span.to;
  };
  const ranges = state.selection.ranges.map((r) => EditorSelection.range(edge(r.anchor), edge(r.head)));
  if (moved) view.dispatch({ selection: EditorSelection.create(ranges, state.selection.mainIndex), userEvent: 'select' });
  return moved;
}

/** The keys of the live modes next to hidden ranges. */
export function hiddenRangeKeys(fullHide: boolean) {
  return keymap.of([
    { key: 'Backspace', run: deleteVisibleBackward, shift: deleteVisibleBackward },
    { key: 'Delete', run: deleteVisibleForward },
    { key: 'Home', run: homeToText(fullHide, false), shift: homeToText(fullHide, true) },
    { key: 'Mod-Home', run: docStartToText(fullHide, false), shift: docStartToText(fullHide, true) },
  ]);
}
