// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { beginStart, firstViewShown, listLoaded } from './startSync';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
  beginStart();
});
afterEach(() => vi.useRealTimers());

// Whether `p` has resolved once the timers and frames due within `ms` ran.
async function settledWithin(p: Promise<void>, ms: number): Promise<boolean> {
  let done = false;
  void p.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(ms);
  return done;
}

describe('the first view of a start', () => {
  // The start's slower steps and the chrome drawn after the first list wait together.
  it('waits for a task list to load, then for the frame that paints it, for every waiter', async () => {
    const shown = Promise.all([firstViewShown('today'), firstViewShown('today')]).then(() => {});
    expect(await settledWithin(shown, 1000)).toBe(false);
    listLoaded();
    expect(await settledWithin(shown, 50)).toBe(true);
  });

  it.each([
    ['a list loaded before the stored tabs were known', 'inbox', true],
    ['a view that is no task list', 'project', false],
  ])('does not wait for %s', async (_name, view, loadedBefore) => {
    if (loadedBefore) listLoaded();
    expect(await settledWithin(firstViewShown(view), 50)).toBe(true);
  });

  it('goes on without a load once a list stays mounted through the start', async () => {
    listLoaded();
    beginStart();
    const shown = firstViewShown('today');
    expect(await settledWithin(shown, 1900)).toBe(false);
    expect(await settledWithin(shown, 200)).toBe(true);
  });
});
