// The live preview: hides Markdown marks, adds line classes to block
// constructs and replaces some constructs by widgets, over the visible
// ranges. In "live" the lines holding the selection show their raw marks
// while the editor has focus; in "full" marks stay hidden everywhere.

import { syntaxTree } from '@codemirror/language';
import type { EditorState, Range } from '@codemirror/state';
import { StateEffect } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view';
import type { SyntaxNode } from '@lezer/common';
import { cachedTokens, codeLanguage, requestTokens } from './codeHighlight';
import { CopyButtonWidget, LanguagePickerWidget } from './codeWidgets';
import { findFrontMatter } from './frontMatter';
import { invisibleRanges } from './invisibleRanges';
import { findLinePatterns } from './inlinePatterns';
import type { PreviewOptions } from './previewOptions';
import { tableLineNumbers } from './tables/tableRanges';
import {
  CheckboxWidget,
  DatePillWidget,
  ImageWidget,
  OrderedMarkerWidget,
  RuleWidget,
  TagPillWidget,
  TodayPillWidget,
  WikilinkWidget,
} from './widgets';

const hidden = Decoration.mark({ class: 'cm-nb-hidden' });
const removed = Decoration.replace({});
const inlineCodeMark = Decoration.mark({ class: 'cm-nb-inline-code' });
const linkMark = Decoration.mark({ class: 'cm-nb-link' });
const bulletEditMark = Decoration.mark({ class: 'cm-nb-bullet-mark-edit' });
const orderedEditMark = Decoration.mark({ class: 'cm-nb-ordered-mark-edit' });
const codeLangMark = Decoration.mark({ class: 'cm-nb-code-lang' });
const ruleWidget = Decoration.replace({ widget: new RuleWidget() });

const lineDecos = new Map<string, Decoration>();
function lineDeco(cls: string, style?: string): Decoration {
  const key = `${cls}|${style ?? ''}`;
  let d = lineDecos.get(key);
  if (!d) {
    d = Decoration.line(style ? { class: cls, attributes: { style } } : { class: cls });
    lineDecos.set(key, d);
  }
  return d;
}

// The light theme's colours are the light values of the syntax tokens; the
// token keeps code readable in the dark theme.
const SYNTAX_TOKENS: Record<string, string> = {
  '#8a8a82': '--syntax-comment',
  '#8a4a6b': '--syntax-keyword',
  '#6a7a3e': '--syntax-string',
  '#a85a3e': '--syntax-number',
  '#4a6a8a': '--syntax-function',
  '#5a7a8a': '--syntax-type',
  '#2f5a6a': '--syntax-property',
  '#555550': '--syntax-punct',
};

const colourMarks = new Map<string, Decoration>();
function colourMark(color: string, italic: boolean): Decoration {
  const token = SYNTAX_TOKENS[color];
  const value = token ? `var(${token}, ${color})` : color;
  const style = italic ? `color: ${value}; font-style: italic` : `color: ${value}`;
  let d = colourMarks.get(style);
  if (!d) {
    d = Decoration.mark({ attributes: { style } });
    colourMarks.set(style, d);
  }
  return d;
}

/** Raised when highlighted tokens of a code block arrive. */
export const highlightArrived = StateEffect.define<null>();

const CODE_NODES = new Set(['InlineCode', 'FencedCode', 'CodeBlock', 'CodeText']);
// Pills inside a link address would show through the hidden address; raw
// HTML ("#user-content-x" in an attribute) holds no tags either.
const PATTERN_FREE_NODES = new Set([...CODE_NODES, 'URL', 'HTMLTag', 'HTMLBlock', 'Comment', 'CommentBlock', 'ProcessingInstruction', 'Autolink']);
const INLINE_NODES = new Set(['Emphasis', 'StrongEmphasis', 'Strikethrough', 'InlineCode', 'Link', 'Image', 'Escape']);

/** Whether a document position lies inside code (span or block). */
export function inCode(state: EditorState, pos: number, names: Set<string> = CODE_NODES): boolean {
  for (let n: SyntaxNode | null = syntaxTree(state).resolveInner(pos, 1); n; n = n.parent) {
    if (names.has(n.name)) return true;
  }
  return false;
}

/**
 * The sorted line numbers whose marks are shown: the selection's lines in
 * "live" while focused, and always every table line.
 */
export function activeLines(state: EditorState, hasFocus: boolean, fullHide: boolean): number[] {
  const lines = new Set<number>(tableLineNumbers(state));
  if (!fullHide && hasFocus) {
    for (const r of state.selection.ranges) {
      const last = state.doc.lineAt(r.to).number;
      for (let n = state.doc.lineAt(r.from).number; n <= last; n++) lines.add(n);
    }
  }
  return [...lines].sort((a, b) => a - b);
}

// The key of the selection-dependent part of the active lines; the table
// lines change only with the document, which rebuilds anyway.
// The link the cursor is typing in (inside its brackets), which shows as text.
function typedLinkAt(state: EditorState, head: number): number | null {
  const line = state.doc.lineAt(head);
  const link = findLinePatterns(line.text).wikilinks.find((w) => head > line.from + w.from && head < line.from + w.to);
  return link ? line.from + link.from : null;
}

// The tag or block id the cursor touches from inside or at its end: text
// typed there joins it, so it shows as text while it is being written.
function typedPatternAt(state: EditorState, head: number): number | null {
  const line = state.doc.lineAt(head);
  const off = head - line.from;
  const found = findLinePatterns(line.text);
  const touched = [...found.tags, ...(found.blockId ? [found.blockId] : [])].find((t) => off > t.from && off <= t.to);
  return touched ? line.from + touched.from : null;
}

// The fence line holding the cursor shows its info string, so what is
// typed or deleted there is seen.
function fenceLineAt(state: EditorState, head: number): number | null {
  const line = state.doc.lineAt(head);
  return /^[ \t]*(?:`{3,}|~{3,})/.test(line.text) ? line.number : null;
}

function selectionKey(state: EditorState, hasFocus: boolean, fullHide: boolean): string {
  const head = state.selection.main.head;
  const typed = `link:${typedLinkAt(state, head)} typed:${typedPatternAt(state, head)} fence:${fenceLineAt(state, head)}`;
  if (fullHide || !hasFocus) return typed;
  const lines = new Set<number>();
  for (const r of state.selection.ranges) {
    const last = state.doc.lineAt(r.to).number;
    for (let n = state.doc.lineAt(r.from).number; n <= last; n++) lines.add(n);
  }
  return `${typed} ${[...lines].sort((a, b) => a - b).join(',')}`;
}

interface Built {
  decorations: DecorationSet;
  atomic: DecorationSet;
  /** The hidden ranges that draw nothing in their place. */
  invisible: DecorationSet;
}

function listDepth(node: SyntaxNode): number {
  let depth = 0;
  for (let n = node.parent; n; n = n.parent) if (n.name === 'BulletList' || n.name === 'OrderedList') depth++;
  return Math.max(0, depth - 1);
}

class Builder {
  readonly decos: Range<Decoration>[] = [];
  readonly atomic: Range<Decoration>[] = [];
  readonly invisible: Range<Decoration>[] = [];
  // Lines whose patterns are done, and nodes already decorated with whether
  // their children are walked.
  private readonly seen = new Set<string>();
  private readonly visited = new Map<string, boolean | undefined>();
  private wikilinks: Array<[number, number]> = [];

  constructor(
    private readonly view: EditorView,
    private readonly opts: PreviewOptions,
    private readonly active: Set<number>,
  ) {}

  private get state(): EditorState {
    return this.view.state;
  }

  private hide(from: number, to: number, deco: Decoration = hidden): void {
    if (to <= from) return;
    this.decos.push(deco.range(from, to));
    this.atomic.push(deco.range(from, to));
    this.invisible.push(deco.range(from, to));
  }

  private isActive(from: number, to: number): boolean {
    const doc = this.state.doc;
    const last = doc.lineAt(to).number;
    for (let n = doc.lineAt(from).number; n <= last; n++) if (this.active.has(n)) return true;
    return false;
  }

  private inWikilink(from: number, to: number): boolean {
    return this.wikilinks.some(([a, b]) => from < b && to > a);
  }

  // One following blank of a mark, when there is one.
  private blankAfter(pos: number): number {
    const ch = this.state.doc.sliceString(pos, pos + 1);
    return ch === ' ' || ch === '\t' ? pos + 1 : pos;
  }

  // The start of the blanks directly before a position on its line.
  private indentStart(pos: number): number {
    const line = this.state.doc.lineAt(pos);
    let i = pos - line.from;
    while (i > 0 && (line.text[i - 1] === ' ' || line.text[i - 1] === '\t')) i--;
    return line.from + i;
  }

  build(from: number, to: number, treeStart: number): void {
    this.patterns(from, to, treeStart);
    syntaxTree(this.state).iterate({
      from: Math.max(from, treeStart),
      to,
      enter: (node) => {
        if (node.from < treeStart) return node.name === 'Document' ? undefined : false;
        // A node reached again from another visible range (the document, a
        // quote around a table) is decorated once but still descended into.
        const key = `${node.name}:${node.from}`;
        if (this.visited.has(key)) return this.visited.get(key);
        const descend = this.node(node.node);
        this.visited.set(key, descend);
        return descend;
      },
    });
  }

  private node(node: SyntaxNode): boolean | undefined {
    const { name, from, to } = node;
    if (INLINE_NODES.has(name) && this.inWikilink(from, to)) return false;
    const active = this.isActive(from, to);
    const heading = /^ATXHeading([1-6])$/.exec(name);
    if (heading) {
      const level = Number(heading[1]);
      const line = this.state.doc.lineAt(from);
      this.decos.push(lineDeco(`cm-nb-heading cm-nb-h${Math.min(level, 4)}`).range(line.from));
      const mark = node.firstChild;
      if (mark?.name === 'HeaderMark' && mark.from === from) {
        this.hide(mark.from, this.blankAfter(mark.to), active ? removed : hidden);
      }
      return undefined;
    }
    switch (name) {
      case 'Emphasis':
      case 'StrongEmphasis':
      case 'Strikethrough':
        if (!active) {
          for (let c = node.firstChild; c; c = c.nextSibling) {
            if (c.name === 'EmphasisMark' || c.name === 'StrikethroughMark') this.hide(c.from, c.to);
          }
        }
        return undefined;
      case 'InlineCode':
        if (!active) {
          this.decos.push(inlineCodeMark.range(from, to));
          for (let c = node.firstChild; c; c = c.nextSibling) if (c.name === 'CodeMark') this.hide(c.from, c.to);
        }
        return false;
      case 'Escape':
        if (!active) this.hide(from, from + 1);
        return false;
      case 'ListMark':
        this.listMark(node, active);
        return false;
      case 'Task':
        return false;
      case 'Blockquote':
        this.quote(node);
        return undefined;
      case 'QuoteMark':
        if (!active) this.hide(from, this.blankAfter(to));
        return false;
      case 'Image':
        if (!active) this.image(node);
        return false;
      case 'FencedCode':
        this.fencedCode(node, active);
        return false;
      case 'CodeBlock':
        return false;
      case 'Link':
        if (!active) this.link(node);
        return undefined;
      case 'HorizontalRule':
        if (!active) {
          this.decos.push(ruleWidget.range(from, to));
          this.atomic.push(ruleWidget.range(from, to));
        }
        return false;
      case 'Table':
        return false;
      default:
        return undefined;
    }
  }

  private listMark(mark: SyntaxNode, markActive: boolean): void {
    const list = mark.parent?.parent;
    if (!list) return;
    const doc = this.state.doc;
    const line = doc.lineAt(mark.from);
    const style = `--list-depth: ${listDepth(mark)}`;
    const start = this.indentStart(mark.from);
    const task = mark.nextSibling?.name === 'Task' ? mark.nextSibling.firstChild : null;
    if (task?.name === 'TaskMarker') {
      if (this.isActive(line.from, line.to)) return;
      this.decos.push(lineDeco('cm-nb-task', style).range(line.from));
      this.hide(start, task.from);
      const end = this.blankAfter(task.to);
      const checked = /x/i.test(doc.sliceString(task.from, task.to));
      const widget = Decoration.replace({ widget: new CheckboxWidget(checked, task.from, task.to, this.opts) });
      this.decos.push(widget.range(task.from, end));
      this.atomic.push(widget.range(task.from, end));
      return;
    }
    if (list.name === 'BulletList') {
      if (markActive) {
        this.decos.push(bulletEditMark.range(mark.from, mark.to));
        return;
      }
      this.decos.push(lineDeco('cm-nb-bullet', style).range(line.from));
      this.hide(start, this.blankAfter(mark.to));
    } else if (list.name === 'OrderedList') {
      if (markActive) {
        this.decos.push(orderedEditMark.range(mark.from, mark.to));
        return;
      }
      this.decos.push(lineDeco('cm-nb-ordered', style).range(line.from));
      const widget = Decoration.replace({
        widget: new OrderedMarkerWidget(doc.sliceString(mark.from, mark.to)),
      });
      const end = this.blankAfter(mark.to);
      this.decos.push(widget.range(start, end));
      this.atomic.push(widget.range(start, end));
    }
  }

  private quote(node: SyntaxNode): void {
    const doc = this.state.doc;
    const last = doc.lineAt(node.to).number;
    for (let n = doc.lineAt(node.from).number; n <= last; n++) {
      const line = doc.line(n);
      if (line.text.trim() !== '') this.decos.push(lineDeco('cm-nb-quote').range(line.from));
    }
  }

  private image(node: SyntaxNode): void {
    const text = this.state.doc.sliceString(node.from, node.to);
    const m = /^!\[([^\]]*)\]\(\s*<?([^)>\s]*)>?(?:\s+"[^"]*")?\s*\)$/.exec(text);
    if (!m) return;
    const widget = Decoration.replace({ widget: new ImageWidget(m[1], m[2], this.opts) });
    this.decos.push(widget.range(node.from, node.to));
    this.atomic.push(widget.range(node.from, node.to));
  }

  private link(node: SyntaxNode): void {
    const marks: SyntaxNode[] = [];
    for (let c = node.firstChild; c; c = c.nextSibling) if (c.name === 'LinkMark') marks.push(c);
    const close = marks.find((m) => this.state.doc.sliceString(m.from, m.to) === ']');
    const open = close?.nextSibling;
    if (!close || open?.name !== 'LinkMark' || this.state.doc.sliceString(open.from, open.to) !== '(') return;
    this.hide(node.from, node.from + 1);
    if (close.from > node.from + 1) this.decos.push(linkMark.range(node.from + 1, close.from));
    this.hide(close.from, node.to);
  }

  private fencedCode(node: SyntaxNode, active: boolean): void {
    const doc = this.state.doc;
    const first = doc.lineAt(node.from);
    const last = doc.lineAt(node.to);
    for (let n = first.number; n <= last.number; n++) {
      let cls = 'cm-nb-codeblock';
      if (n === first.number) cls += ' cm-nb-codeblock-first cm-nb-codeblock-header';
      if (n === last.number) cls += ' cm-nb-codeblock-last';
      this.decos.push(lineDeco(cls).range(doc.line(n).from));
    }
    const openMark = node.firstChild;
    const infoNode = openMark?.nextSibling?.name === 'CodeInfo' ? openMark.nextSibling : null;
    const infoFrom = openMark ? openMark.to : first.from;
    const info = doc.sliceString(infoFrom, first.to);
    const cursorHere = this.state.selection.ranges.some((r) => r.from <= first.to && r.to >= first.from);
    if (infoNode) {
      if (active || cursorHere) this.decos.push(codeLangMark.range(infoNode.from, infoNode.to));
      else this.hide(infoFrom, first.to);
    }
    const closing = node.lastChild;
    const closed = last.number > first.number && closing?.name === 'CodeMark' && closing.from >= last.from;
    const innerFirst = first.number + 1;
    const innerLast = closed ? last.number - 1 : last.number;
    if (this.opts.codeLangLabels) {
      const widget = Decoration.widget({
        widget: new LanguagePickerWidget(info.trim(), infoFrom, this.opts.codeLangLabels),
        side: 1,
      });
      this.decos.push(widget.range(first.to));
    }
    if (this.opts.codeLabels && last.number > first.number) {
      const code = last.number - first.number >= 2 ? doc.sliceString(doc.line(first.number + 1).from, doc.line(last.number - 1).to) : '';
      const widget = Decoration.widget({ widget: new CopyButtonWidget(code, this.opts.codeLabels), side: 2 });
      this.decos.push(widget.range(first.to));
    }
    const lang = codeLanguage(info);
    if (!lang || innerLast < innerFirst) return;
    const start = doc.line(innerFirst).from;
    const code = doc.sliceString(start, doc.line(innerLast).to);
    const tokens = cachedTokens(lang, code);
    if (!tokens) {
      const view = this.view;
      void requestTokens(lang, code).then((fresh) => {
        if (fresh && view.dom.isConnected) view.dispatch({ effects: highlightArrived.of(null) });
      });
      return;
    }
    for (const t of tokens) this.decos.push(colourMark(t.color, t.italic).range(start + t.from, start + t.to));
  }

  private patterns(from: number, to: number, treeStart: number): void {
    const doc = this.state.doc;
    const state = this.state;
    const typing = typedLinkAt(state, state.selection.main.head);
    const typingPattern = typedPatternAt(state, state.selection.main.head);
    const last = doc.lineAt(to).number;
    for (let n = doc.lineAt(Math.max(from, treeStart)).number; n <= last; n++) {
      const line = doc.line(n);
      if (line.from < treeStart || this.active.has(n) || this.seen.has(`line:${n}`)) continue;
      this.seen.add(`line:${n}`);
      const found = findLinePatterns(line.text, (off) => inCode(state, line.from + off, PATTERN_FREE_NODES));
      const replace = (a: number, b: number, deco: Decoration) => {
        this.decos.push(deco.range(line.from + a, line.from + b));
        this.atomic.push(deco.range(line.from + a, line.from + b));
      };
      for (const w of found.wikilinks) {
        // A link being typed stays text, so its target can be written and completed.
        if (line.from + w.from === typing) continue;
        const resolved = this.opts.resolveWikilink?.(w.target) ?? false;
        replace(w.from, w.to, Decoration.replace({ widget: new WikilinkWidget(w.target, w.display, resolved, this.opts) }));
        this.wikilinks.push([line.from + w.from, line.from + w.to]);
      }
      if (found.blockId && line.from + found.blockId.from !== typingPattern) {
        replace(found.blockId.from, found.blockId.to, hidden);
        this.invisible.push(hidden.range(line.from + found.blockId.from, line.from + found.blockId.to));
      }
      for (const d of found.dates) replace(d.from, d.to, Decoration.replace({ widget: new DatePillWidget(d.date) }));
      for (const t of found.todays) {
        replace(t.from, t.to, Decoration.replace({ widget: new TodayPillWidget(this.opts.todayLabel ?? '') }));
      }
      for (const t of found.tags) {
        if (line.from + t.from === typingPattern) continue;
        const icon = this.opts.iconForTag?.(t.tag) ?? null;
        replace(t.from, t.to, Decoration.replace({ widget: new TagPillWidget(t.tag, icon) }));
      }
    }
  }
}

/** Where the syntax-tree pass starts: behind a front matter block. */
export function treeStartOf(state: EditorState): number {
  const fm = findFrontMatter(state.doc.toJSON());
  return fm ? state.doc.line(fm.endLine).to + 1 : 0;
}

function buildPreview(view: EditorView, opts: PreviewOptions): Built {
  const active = new Set(activeLines(view.state, view.hasFocus, opts.fullHide));
  const builder = new Builder(view, opts, active);
  const treeStart = treeStartOf(view.state);
  for (const { from, to } of view.visibleRanges) builder.build(from, to, treeStart);
  return {
    decorations: Decoration.set(builder.decos, true),
    atomic: Decoration.set(builder.atomic, true),
    invisible: Decoration.set(builder.invisible, true),
  };
}

/** The live-preview extension for the given options. */
export function livePreview(opts: PreviewOptions) {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      atomic: DecorationSet;
      invisible: DecorationSet;
      key: string;
      constructor(view: EditorView) {
        const built = buildPreview(view, opts);
        this.decorations = built.decorations;
        this.atomic = built.atomic;
        this.invisible = built.invisible;
        this.key = selectionKey(view.state, view.hasFocus, opts.fullHide);
      }
      update(u: ViewUpdate) {
        const key = selectionKey(u.state, u.view.hasFocus, opts.fullHide);
        const arrived = u.transactions.some((tr) => tr.effects.some((e) => e.is(highlightArrived)));
        if (u.docChanged || u.viewportChanged || key !== this.key || arrived || syntaxTree(u.state) !== syntaxTree(u.startState)) {
          const built = buildPreview(u.view, opts);
          this.decorations = built.decorations;
          this.atomic = built.atomic;
          this.invisible = built.invisible;
          this.key = key;
        }
      }
    },
    { decorations: (p) => p.decorations },
  );
  return [
    plugin,
    EditorView.atomicRanges.of((view) => view.plugin(plugin)?.atomic ?? Decoration.none),
    invisibleRanges.of((view) => view.plugin(plugin)?.invisible ?? Decoration.none),
  ];
}
