// @vitest-environment jsdom
// The save loop through the real facade and the JSON boundary of the bridge:
// the fake's hashes lie at 2^63 and above, so a hash rounded anywhere on the
// way back into `expectedHash` turns the next save into a stale reply.

import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { api } from '../api';
import { FakeBridge, fakeContentHash } from '../testing/fakeBridge';
import { createBufferStore } from './bufferStore';

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge({ 'Notes/a.md': 'one\r\n' }).install();
  fake.on('journal_write', () => null).on('journal_clear', () => null);
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

it('saves again and again with the exact hash of each reply', async () => {
  const events: unknown[] = [];
  const store = createBufferStore({ api, notify: () => {}, emitUiEvent: (_n, d) => events.push(d) });
  const read = await api.readFileWithHash('Notes/a.md');
  expect(read.contentHash).toBe(fakeContentHash('one\r\n'));
  const b = store.forTab(1);
  b.openFile('Notes/a.md', read.content, read.contentHash);
  for (const text of ['one\r\ntwo', 'one\r\ntwo\r\nthree', 'ü\r\n']) {
    b.onChange(text);
    await vi.advanceTimersByTimeAsync(800);
    expect(fake.files.get('Notes/a.md')).toBe(text);
    expect(b.savedHash).toBe(fakeContentHash(text));
  }
  const writes = fake.calls.filter((c) => c.cmd === 'write_file_content');
  expect(writes.map((c) => c.args.expectedHash)).toEqual([
    fakeContentHash('one\r\n'),
    fakeContentHash('one\r\ntwo'),
    fakeContentHash('one\r\ntwo\r\nthree'),
  ]);
  expect(events).toEqual([]);
});
