// @vitest-environment jsdom
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { EditorView } from '@codemirror/view';
import MarkdownEditor from './MarkdownEditor.svelte';
import type { EditorMode } from './modes';

// jsdom measures no text; the editor asks for rectangles when it places popups.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

afterEach(() => document.body.replaceChildren());

async function mountEditor(content: string, mode: EditorMode = 'source', filePath = 'Notes/A.md') {
  let view: EditorView | null = null;
  const onChange = vi.fn();
  const result = render(MarkdownEditor, {
    props: { filePath, content, mode, onChange, onEditorApi: (a: { view: EditorView }) => (view = a.view) },
  });
  await tick();
  return { ...result, onChange, view: () => view! };
}

describe('MarkdownEditor', () => {
  test('a CRLF note is handed out with CRLF on every line after typing', async () => {
    const { view, onChange } = await mountEditor('# A\r\n\r\n- one\r\n');
    const v = view();
    v.dispatch({ changes: { from: v.state.doc.length, insert: 'two\nthree' }, userEvent: 'input.type' });
    expect(onChange).toHaveBeenLastCalledWith('# A\r\n\r\n- one\r\ntwo\r\nthree');
  });

  test('new content from outside keeps the cursor, is not reported and cannot be undone', async () => {
    const { view, onChange, rerender } = await mountEditor('first text');
    view().dispatch({ selection: { anchor: 5 } });
    await rerender({ content: 'second text here' });
    expect(view().state.doc.toString()).toBe('second text here');
    expect(view().state.selection.main.head).toBe(5);
    expect(onChange).not.toHaveBeenCalled();
    const { undoDepth } = await import('@codemirror/commands');
    expect(undoDepth(view().state)).toBe(0);
  });

  test('another note puts the cursor at the top', async () => {
    const { view, rerender } = await mountEditor('one two three');
    view().dispatch({ selection: { anchor: 8 } });
    await rerender({ content: 'other note', filePath: 'Notes/B.md' });
    expect(view().state.selection.main.head).toBe(0);
  });

  test('a table picked from one editor goes into that editor only', async () => {
    const a = await mountEditor('alpha', 'full', 'A.md');
    const b = await mountEditor('beta', 'full', 'B.md');
    a.view().dispatch({ selection: { anchor: 5 } });
    a.view().dom.dispatchEvent(new CustomEvent('nb:open-table-picker', { detail: { x: 10, y: 10 }, bubbles: true }));
    await tick();
    expect(document.querySelectorAll('.table-picker')).toHaveLength(1);
    document.querySelector('.table-picker')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await tick();
    expect(a.view().state.doc.toString()).toBe(
      'alpha\n| Column 1 | Column 2 |\n| -------- | -------- |\n|          |          |\n|          |          |\n',
    );
    expect(b.view().state.doc.toString()).toBe('beta');
  });

  test('the slash menu opens in source mode only', async () => {
    for (const [mode, shown] of [
      ['source', true],
      ['live', false],
    ] as const) {
      const { view, container, unmount } = await mountEditor('', mode);
      view().focus();
      view().dispatch({ changes: { from: 0, insert: '/h' }, selection: { anchor: 2 }, userEvent: 'input.type' });
      await tick();
      expect(!!container.querySelector('.slash-menu')).toBe(shown);
      unmount();
    }
  });
});
