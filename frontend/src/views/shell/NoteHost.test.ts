// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { bufferStore } from '../../lib/shell/session';
import NoteHost from './NoteHost.svelte';

let fake: FakeBridge;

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

async function typeInto(path: string, tabId: number, edit: (shown: string) => string) {
  const view = render(NoteHost, { tabId, filePath: path, active: true });
  await vi.advanceTimersByTimeAsync(0);
  const area = view.container.querySelector('textarea') as HTMLTextAreaElement;
  expect(area).not.toBeNull();
  area.value = edit(area.value);
  await fireEvent.input(area);
  await vi.advanceTimersByTimeAsync(800);
  return { view, area };
}

describe('the plain note body', () => {
  it.each([
    ['n/lf.md', 'a\nb\nc', 'a\nb\nc'],
    ['n/crlf.md', 'a\nb\nc\nd', 'a\r\nb\r\nc\r\nd'],
  ])('keeps the line ends of %s when it saves', async (path, typed, onDisk) => {
    const { area } = await typeInto(path, path.length, () => typed);
    expect(area.value).toBe(typed);
    expect(fake.files.get(path)).toBe(onDisk);
  });

  it('opens a note that went back to an older own text with the newer text, and writes it back', async () => {
    await typeInto('n/lf.md', 7, () => 'newer');
    expect(fake.files.get('n/lf.md')).toBe('newer');
    fake.files.set('n/lf.md', 'a\nb\n');
    bufferStore.forTab(7).dispose();
    const view = render(NoteHost, { tabId: 8, filePath: 'n/lf.md', active: true });
    await vi.advanceTimersByTimeAsync(0);
    expect((view.container.querySelector('textarea') as HTMLTextAreaElement).value).toBe('newer');
    expect(fake.files.get('n/lf.md')).toBe('newer');
  });
});
