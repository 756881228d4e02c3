// @vitest-environment jsdom
import { render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { EditorView } from '@codemirror/view';
import { loadedMarkdownEditor, loadMarkdownEditor } from '../lazyEditor';
import type { SpellHooks } from '../spellMarks';
import EditorPane from './EditorPane.svelte';

// jsdom measures no text; the editor asks for rectangles when it scrolls.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

afterEach(() => document.body.replaceChildren());

const TEXT = 'one\nteh two\nthree\nfour';

function spellHooks(): SpellHooks {
  return {
    corrections: [{ original: 'teh', suggestions: ['the'], from: 4, to: 7 }],
    autoApply: [],
    onLineLeave: vi.fn(),
    onAutoApplied: vi.fn(),
    onAddToDictionary: vi.fn(),
    onRemoved: vi.fn(),
    onDocChange: vi.fn(),
    onEditorApi: vi.fn(),
  };
}

function mountPane(spell: SpellHooks, onTargetConsumed: () => void) {
  return render(EditorPane, {
    props: {
      active: true,
      path: 'Notes/A.md',
      text: TEXT,
      targetLine: 3,
      onChange: vi.fn(),
      onSave: vi.fn(),
      onOpenNote: vi.fn(),
      onTargetConsumed,
      spell,
    },
  });
}

const editorOf = (container: HTMLElement) => {
  const dom = container.querySelector('.cm-editor') as HTMLElement | null;
  return dom && EditorView.findFromDOM(dom);
};

// One file: the first pane meets the chunk unloaded, the later ones find it loaded.
describe('the editor pane and the editor chunk', () => {
  test('a pane opened before the chunk is there takes no input, then gets its editor with what was queued for it', async () => {
    expect(loadedMarkdownEditor()).toBeNull();
    const spell = spellHooks();
    const consumed = vi.fn();
    const { container } = mountPane(spell, consumed);
    flushSync();
    expect(container.querySelector('[contenteditable]')).toBeNull();
    expect(container.querySelector('.pane-toolbar')).not.toBeNull();

    await loadMarkdownEditor();
    await tick();
    const view = editorOf(container)!;
    expect(view.state.doc.toString()).toBe(TEXT);
    expect(view.state.selection.main.head).toBe(view.state.doc.line(3).from);
    expect(spell.onEditorApi).toHaveBeenCalledWith(expect.objectContaining({ view }));
    expect([...container.querySelectorAll('.cm-nb-spell-error')].map((m) => m.textContent)).toEqual(['teh']);
    await tick();
    expect(consumed).toHaveBeenCalledOnce();
  });

  test('a pane opened once the chunk is loaded shows its editor at once', () => {
    expect(loadedMarkdownEditor()).not.toBeNull();
    const { container } = mountPane(spellHooks(), vi.fn());
    flushSync();
    expect(editorOf(container)?.state.doc.toString()).toBe(TEXT);
  });
});
