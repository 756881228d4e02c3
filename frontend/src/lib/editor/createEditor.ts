// Builds a note editor: the mode extension set (live preview, tables and
// typing rules of the live modes, or the gutter and auto-pairs of source),
// the common set every mode has, and the change listener.

import { autocompletion, completionKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, redo } from '@codemirror/commands';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView, drawSelection, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { editorKeymap } from './keymap';
import { documentText, lineBreakTracking, resetLineBreaks } from './lineBreaks';
import type { EditorMode } from './modes';
import { livePreview } from './preview';
import type { PreviewOptions } from './previewOptions';
import { tableKeymap } from './tables/tableKeys';
import { tableBlocks } from './tables/tableWidget';
import { frontMatterBlock } from './frontMatterBlock';
import { hiddenRangeKeys, moveCursorOutOfHidden } from './hiddenKeys';
import { fullModeInput, sourceAutoPairs } from './typingRules';
import { modClickHandler } from './urlOpen';
import { wikilinkCompletion, type MarkdownFile } from './wikilinkCompletion';
import './editor.css';

export interface EditorConfig {
  parent: HTMLElement;
  content: string;
  mode: EditorMode;
  preview: PreviewOptions;
  files: () => readonly MarkdownFile[];
  onChange: (text: string) => void;
  onSave: () => void;
  onModeToggle: () => void;
  openUrl: (url: string) => void;
  onNavigate?: (target: string) => void;
  /** The component's own texts (find bar, link list) in the page's language. */
  phrases?: Record<string, string>;
  /** Further extensions of the host (slash menu keys, spell marks, listeners). */
  extensions?: Extension[];
}

export interface NoteEditor {
  view: EditorView;
  setMode(mode: EditorMode, preview: PreviewOptions): void;
  clearHistory(): void;
  /** The note's exact text, with its own line breaks. */
  text(): string;
  /** Replaces the whole text without reporting it as a user change. */
  replaceContent(text: string, cursor: number): void;
  destroy(): void;
}

const markdownStyle = HighlightStyle.define([
  { tag: tags.heading1, fontWeight: '700' },
  { tag: [tags.heading2, tags.heading3, tags.heading4, tags.heading5, tags.heading6], fontWeight: '600' },
  { tag: tags.strong, fontWeight: '700' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
  { tag: tags.monospace, fontFamily: 'var(--font-mono)' },
  { tag: tags.link, color: 'var(--text-link)' },
  { tag: tags.url, color: 'var(--text-link)', textDecoration: 'underline' },
  { tag: tags.quote, color: 'var(--text-secondary)', fontStyle: 'italic' },
  {
    tag: [tags.comment, tags.processingInstruction, tags.contentSeparator, tags.meta],
    color: 'var(--text-tertiary)',
  },
]);

function modeExtensions(mode: EditorMode, preview: PreviewOptions): Extension {
  if (mode === 'source') return [lineNumbers(), highlightActiveLineGutter(), sourceAutoPairs];
  const opts = { ...preview, fullHide: mode === 'full' };
  return [livePreview(opts), frontMatterBlock(opts), tableBlocks, tableKeymap, mode === 'full' ? fullModeInput : [], hiddenRangeKeys(opts.fullHide)];
}

// Marks a transaction as the host's own content replacement, not a user change.
export const SYNC_EVENT = 'nb.sync';

export function createEditor(cfg: EditorConfig): NoteEditor {
  const modeSet = new Compartment();
  const historySet = new Compartment();
  const state = EditorState.create({
    doc: cfg.content,
    extensions: [
      lineBreakTracking,
      EditorState.phrases.of(cfg.phrases ?? {}),
      modeSet.of(modeExtensions(cfg.mode, cfg.preview)),
      historySet.of(history()),
      cfg.extensions ?? [],
      EditorView.lineWrapping,
      drawSelection(),
      markdown({ base: markdownLanguage, completeHTMLTags: false }),
      syntaxHighlighting(markdownStyle),
      autocompletion({ override: [wikilinkCompletion(cfg.files)], icons: false }),
      keymap.of(completionKeymap),
      editorKeymap({ onSave: cfg.onSave, onModeToggle: cfg.onModeToggle }),
      keymap.of([{ key: 'Mod-y', run: redo, preventDefault: true }, ...defaultKeymap, ...historyKeymap, ...searchKeymap]),
      highlightSelectionMatches(),
      modClickHandler({ openUrl: cfg.openUrl, onNavigate: cfg.onNavigate }),
      EditorView.contentAttributes.of({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off' }),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged || u.transactions.every((tr) => tr.isUserEvent(SYNC_EVENT))) return;
        cfg.onChange(documentText(u.state));
      }),
    ],
  });
  const view = new EditorView({ state, parent: cfg.parent });
  view.dispatch({ effects: resetLineBreaks.of(cfg.content) });

  return {
    view,
    setMode(mode, preview) {
      view.dispatch({ effects: modeSet.reconfigure(modeExtensions(mode, preview)) });
      // The selection stays, but never inside what is now hidden.
      moveCursorOutOfHidden(view);
    },
    clearHistory() {
      view.dispatch({ effects: historySet.reconfigure([]) });
      view.dispatch({ effects: historySet.reconfigure(history()) });
    },
    text: () => documentText(view.state),
    replaceContent(text, cursor) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        selection: { anchor: Math.min(cursor, text.replace(/\r\n?/g, '\n').length) },
        effects: resetLineBreaks.of(text),
        userEvent: SYNC_EVENT,
      });
    },
    destroy: () => view.destroy(),
  };
}
