// @vitest-environment jsdom
// Per-keystroke cost of the editor on large notes, in every mode: one typed
// character and one Backspace at the end of a 1 MB and a 10 MB note, with
// the change listener that hands the note's exact text to its buffer.
// Prints figures only (`npx vitest bench --run`).

import { bench, describe } from 'vitest';
import { EditorView } from '@codemirror/view';
import { createEditor } from './createEditor';
import { EDITOR_MODES } from './modes';

Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

function noteOf(bytes: number): string {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line =
      i % 40 === 0
        ? `## Section ${i / 40}`
        : i % 7 === 0
          ? `- [ ] task ${i} #tag 📅 2026-12-17`
          : `Line ${i} with **bold**, a [link](https://e.org/${i}) and text.`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n');
}

const sizes = [
  ['1 MB', noteOf(1 << 20)],
  ['10 MB', noteOf(10 << 20)],
] as const;

for (const [label, text] of sizes) {
  describe(`one keystroke in a ${label} note`, () => {
    for (const mode of EDITOR_MODES) {
      const parent = document.createElement('div');
      document.body.append(parent);
      let reported = 0;
      const ed = createEditor({
        parent,
        content: text,
        mode,
        preview: { fullHide: mode === 'full' },
        files: () => [],
        onChange: (t) => (reported += t.length),
        onSave: () => {},
        onModeToggle: () => {},
        openUrl: () => {},
      });
      const view = ed.view;
      view.dispatch({ selection: { anchor: view.state.doc.length } });
      const key = (k: string) => view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
      bench(
        `${mode}: type and Backspace`,
        () => {
          const at = view.state.selection.main.head;
          const handled = view.state
            .facet(EditorView.inputHandler)
            .some((h) => h(view, at, at, 'x', () => view.state.update({ changes: { from: at, insert: 'x' } })));
          if (!handled) view.dispatch({ changes: { from: at, insert: 'x' }, selection: { anchor: at + 1 }, userEvent: 'input.type' });
          key('Backspace');
        },
        { iterations: 20, time: 0 },
      );
    }
  });
}
