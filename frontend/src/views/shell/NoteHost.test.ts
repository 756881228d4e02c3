// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { EditorView } from '@codemirror/view';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { bufferStore } from '../../lib/shell/session';
import { watcherStore } from '../../lib/stores';
import { loadMarkdownEditor } from '../../lib/editor/lazyEditor';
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

// The editor's chunk may still be loading when the note is read.
async function editorOf(container: HTMLElement): Promise<EditorView> {
  await loadMarkdownEditor();
  await tick();
  const dom = container.querySelector('.cm-editor') as HTMLElement;
  expect(dom).not.toBeNull();
  return EditorView.findFromDOM(dom)!;
}

// Replaces the editor's whole text as typing would, then waits out the autosave.
async function typeInto(path: string, tabId: number, text: string) {
  const view = render(NoteHost, { tabId, filePath: path, active: true });
  await vi.advanceTimersByTimeAsync(0);
  const editor = await editorOf(view.container);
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
    const { view: first, editor } = await typeInto('n/lf.md', 7, 'older');
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: 'newer' }, userEvent: 'input.type' });
    await vi.advanceTimersByTimeAsync(800);
    expect(fake.files.get('n/lf.md')).toBe('newer');
    first.unmount();
    bufferStore.forTab(7).dispose();
    fake.files.set('n/lf.md', 'older');
    const view = render(NoteHost, { tabId: 8, filePath: 'n/lf.md', active: true });
    await vi.advanceTimersByTimeAsync(0);
    expect((await editorOf(view.container)).state.doc.toString()).toBe('newer');
    expect(fake.files.get('n/lf.md')).toBe('newer');
  });

  it('follows a revert outside to the text it opened, and writes nothing back', async () => {
    watcherStore.start();
    onTestFinished(() => watcherStore.stop());
    const { editor } = await typeInto('n/lf.md', 9, 'edited in the program');
    expect(fake.files.get('n/lf.md')).toBe('edited in the program');
    const writes = fake.callsOf('write_file_content').length;
    fake.files.set('n/lf.md', 'a\nb\n');
    fake.emit('vault:files-changed', [{ path: 'n/lf.md', kind: 'upsert' }]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(editor.state.doc.toString()).toBe('a\nb\n');
    expect(fake.files.get('n/lf.md')).toBe('a\nb\n');
    expect(fake.callsOf('write_file_content')).toHaveLength(writes);
  });
});
