// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { EditorView } from '@codemirror/view';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { bufferStore } from '../../lib/shell/session';
import NoteHost from './NoteHost.svelte';

let fake: FakeBridge;

// jsdom lays nothing out; the editor measures text ranges all the same.
const emptyRects = Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects = () => emptyRects;
Range.prototype.getBoundingClientRect = () => new DOMRect();

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge({ 'n/lf.md': 'a\nb\n', 'n/crlf.md': 'a\r\nb\r\n' }).install();
  fake.on('journal_write', () => null).on('journal_clear', () => null);
});
afterEach(() => {
  bufferStore.resetAll();
  fake.uninstall();
  vi.useRealTimers();
});

function editorOf(container: HTMLElement): EditorView {
  const dom = container.querySelector('.cm-editor') as HTMLElement;
  expect(dom).not.toBeNull();
  return EditorView.findFromDOM(dom)!;
}

// Replaces the editor's whole text as typing would, then waits out the autosave.
async function typeInto(path: string, tabId: number, text: string) {
  const view = render(NoteHost, { tabId, filePath: path, active: true });
  await vi.advanceTimersByTimeAsync(0);
  const editor = editorOf(view.container);
  editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text }, userEvent: 'input.type' });
  await vi.advanceTimersByTimeAsync(800);
  return { view, editor };
}

describe('the note host', () => {
  it.each([
    ['n/lf.md', 'a\nb\nc', 'a\nb\nc'],
    ['n/crlf.md', 'a\nb\nc\nd', 'a\r\nb\r\nc\r\nd'],
  ])('keeps the line ends of %s when it saves', async (path, typed, onDisk) => {
    await typeInto(path, path.length, typed);
    expect(fake.files.get(path)).toBe(onDisk);
  });

  it('opens a note that went back to an older own text with the newer text, and writes it back', async () => {
    await typeInto('n/lf.md', 7, 'newer');
    expect(fake.files.get('n/lf.md')).toBe('newer');
    fake.files.set('n/lf.md', 'a\nb\n');
    bufferStore.forTab(7).dispose();
    const view = render(NoteHost, { tabId: 8, filePath: 'n/lf.md', active: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(editorOf(view.container).state.doc.toString()).toBe('newer');
    expect(fake.files.get('n/lf.md')).toBe('newer');
  });
});
