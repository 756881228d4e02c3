// The front matter of the live modes: one read-only bar in place of the
// whole block, whatever the cursor does.

import { type EditorState, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView } from '@codemirror/view';
import { findFrontMatter } from './frontMatter';
import type { PreviewOptions } from './previewOptions';
import { FrontMatterWidget } from './widgets';

function build(state: EditorState, opts: PreviewOptions): DecorationSet {
  const fm = findFrontMatter(state.doc.toJSON());
  if (!fm) return Decoration.none;
  const to = state.doc.line(fm.endLine).to;
  return Decoration.set(Decoration.replace({ widget: new FrontMatterWidget(fm.keys, opts), block: true }).range(0, to));
}

export function frontMatterBlock(opts: PreviewOptions) {
  return StateField.define<DecorationSet>({
    create: (state) => build(state, opts),
    update: (value, tr) => (tr.docChanged ? build(tr.state, opts) : value),
    provide: (f) => [EditorView.decorations.from(f), EditorView.atomicRanges.of((view) => view.state.field(f))],
  });
}
