// @vitest-environment jsdom
// Real Markdown from installed packages, and variants of it with other line
// ends, a BOM, NUL, NFD, right-to-left text and joined emoji, opened in every
// mode: moving never changes the text, and typing a character and deleting
// it again gives back the original exactly.

import { afterEach, describe, expect, test } from 'vitest';
import { forceParsing } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { createEditor, type NoteEditor } from './createEditor';
import { findFrontMatter } from './frontMatter';
import { EDITOR_MODES } from './modes';

Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const files = Object.entries(
  import.meta.glob<string>(['./testCorpus/*/*.md', '!./testCorpus/*/LICENSE*'], { query: '?raw', import: 'default', eager: true }),
).map(([path, text]) => [path.replace('./testCorpus/', ''), text] as const);

const note = [
  '---',
  'title: Demo note',
  'tags: [roof]',
  '---',
  '# Café naïve Ångström',
  '',
  '- [ ] Call [[Roof Repair|roofer]] #calls 📅 2026-12-17 ☀️ ^id-a1b2c3',
  '1. first with **bold** and `code`',
  '> quoted [the guide](https://example.org/install)',
  '',
  '| Item | Cost |',
  '| --- | ---: |',
  '| Tiles | 480 € |',
  '',
  '```bash',
  'ls -la',
  '```',
  'שלום עולם — مرحبا بالعالم',
  '👩‍👩‍👧‍👦 family <a href="#user-content-x">anchor</a>',
  'nul \u0000 here',
  '',
].join('\n');

const mixed = (text: string) =>
  text
    .split('\n')
    .map((l, i) => l + ['\r\n', '\n', '\r'][i % 3])
    .join('');
const variants: Array<readonly [string, string]> = [
  ['note LF', note],
  ['note CRLF', note.replace(/\n/g, '\r\n')],
  ['note CR', note.replace(/\n/g, '\r')],
  ['note mixed line ends', mixed(note)],
  ['note with a BOM', '\uFEFF' + note],
  ['note in NFD', note.normalize('NFD')],
];

const editors: NoteEditor[] = [];
afterEach(() => {
  while (editors.length) editors.pop()!.destroy();
  document.body.replaceChildren();
});

function press(view: EditorView, key: string, ctrlKey = false) {
  view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true }));
}

function type(view: EditorView, ch: string) {
  const { from, to } = view.state.selection.main;
  const handled = view.state
    .facet(EditorView.inputHandler)
    .some((h) => h(view, from, to, ch, () => view.state.update({ changes: { from, to, insert: ch } })));
  if (!handled) view.dispatch({ changes: { from, to, insert: ch }, selection: { anchor: from + 1 }, userEvent: 'input.type' });
}

describe('a corpus of real notes round-trips byte for byte', { timeout: 240000 }, () => {
  const cases = [...files, ...variants].flatMap(([name, text]) => EDITOR_MODES.map((mode) => [name, mode, text] as const));

  test.each(cases)('%s in %s mode', (_name, mode, text) => {
    const parent = document.createElement('div');
    document.body.append(parent);
    const changes: string[] = [];
    const ed = createEditor({
      parent,
      content: text,
      mode,
      preview: { fullHide: mode === 'full' },
      files: () => [],
      onChange: (t) => changes.push(t),
      onSave: () => {},
      onModeToggle: () => {},
      openUrl: () => {},
    });
    editors.push(ed);
    const view = ed.view;
    forceParsing(view, view.state.doc.length, 5000);

    press(view, 'Home', true);
    const lines = view.state.doc.lines;
    const step = Math.max(1, Math.floor(lines / 25));
    for (let n = 1; n <= lines; n += step) {
      // Moving alone never writes.
      view.dispatch({ selection: { anchor: view.state.doc.line(n).from } });
      for (const key of ['End', 'ArrowLeft', 'Home', 'ArrowRight']) press(view, key);
      expect(changes).toEqual([]);
    }
    // A front matter block is edited only in source mode.
    const fm = mode === 'source' ? null : findFrontMatter(view.state.doc.toJSON());
    const firstEdited = fm ? fm.endLine + 1 : 1;
    for (let n = firstEdited; n <= lines; n += step) {
      view.dispatch({ selection: { anchor: view.state.doc.line(n).from } });
      press(view, 'End');
      type(view, 'x');
      press(view, 'Backspace');
      expect(ed.text()).toBe(text);
      press(view, 'Home');
      type(view, 'y');
      press(view, 'ArrowLeft');
      press(view, 'Delete');
      expect(ed.text()).toBe(text);
    }
    expect(changes.length).toBeGreaterThan(0);
    expect(changes.at(-1)).toBe(text);
  });
});
