// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keepScroll, RESTORE_WINDOW_MS } from './scrollMemory';

// jsdom does no layout: a scroller's heights are set by hand and the observer
// is called when a test "grows" the content.
let grow: (() => void) | null = null;
class FakeResizeObserver {
  constructor(cb: () => void) {
    grow = cb;
  }
  observe() {}
  disconnect() {
    grow = null;
  }
}

function scroller(contentHeight: number) {
  const node = document.createElement('div');
  node.append(document.createElement('section'));
  let height = contentHeight;
  let top = 0;
  Object.defineProperty(node, 'clientHeight', { get: () => 400 });
  Object.defineProperty(node, 'scrollHeight', { get: () => height });
  Object.defineProperty(node, 'scrollTop', {
    get: () => top,
    set: (v: number) => {
      top = Math.max(0, Math.min(v, height - 400));
      node.dispatchEvent(new Event('scroll'));
    },
  });
  return { node, setHeight: (h: number) => (height = h) };
}

describe('keepScroll', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    grow = null;
  });

  it('brings the position back once the list is tall enough, storing nothing clamped on the way', () => {
    const stored: number[] = [];
    const { node, setHeight } = scroller(500);
    const action = keepScroll(node, { read: () => 900, write: (t) => stored.push(t) });
    node.scrollTop = 100; // the short list clamps and scrolls by itself
    expect(stored).toEqual([]);
    setHeight(2000);
    grow?.();
    expect(node.scrollTop).toBe(900);
    node.scrollTop = 950;
    expect(stored).toEqual([950]);
    action.destroy();
  });

  it('gives the position up when the list stays short, or when the user scrolls first', () => {
    for (const takeOver of [() => vi.advanceTimersByTime(RESTORE_WINDOW_MS), (n: HTMLElement) => n.dispatchEvent(new Event('wheel'))]) {
      const stored: number[] = [];
      const { node, setHeight } = scroller(500);
      const action = keepScroll(node, { read: () => 900, write: (t) => stored.push(t) });
      takeOver(node);
      node.scrollTop = 60;
      setHeight(2000);
      grow?.();
      expect(node.scrollTop).toBe(60);
      expect(stored).toEqual([60]);
      action.destroy();
    }
  });

  it('stores from the start when there is nothing to bring back', () => {
    const stored: number[] = [];
    const { node } = scroller(2000);
    const action = keepScroll(node, { read: () => 0, write: (t) => stored.push(t) });
    node.scrollTop = 300;
    expect(stored).toEqual([300]);
    action.destroy();
  });
});
