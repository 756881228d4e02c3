// A scroller that remembers its position elsewhere (a tab): the position comes
// back once the content has grown tall enough for it (lists render after their
// first load), and every later scroll is stored. Until the position is back,
// the scroller's own clamped scrolls are not stored over it.

export interface ScrollMemory {
  read(): number;
  write(top: number): void;
}

// How long a list may take to grow tall enough before the position is given up:
// on a busy machine a view's first load can take several seconds, and the
// user's own scrolling takes over before this anyway.
export const RESTORE_WINDOW_MS = 15000;

export function keepScroll(node: HTMLElement, memory: ScrollMemory): { destroy(): void } {
  const target = memory.read();
  let restoring = target > 0;
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => tryRestore());
  const timer = restoring ? setTimeout(() => finish(), RESTORE_WINDOW_MS) : undefined;

  function finish() {
    restoring = false;
    observer?.disconnect();
    clearTimeout(timer);
  }
  function tryRestore() {
    if (!restoring || node.scrollHeight - node.clientHeight < target) return;
    node.scrollTop = target;
    finish();
  }
  const onScroll = () => {
    if (!restoring) memory.write(node.scrollTop);
  };
  // The user scrolling first takes over from the restore.
  const takeOver = () => finish();

  node.addEventListener('scroll', onScroll);
  for (const type of ['wheel', 'pointerdown', 'keydown'] as const) node.addEventListener(type, takeOver);
  if (restoring) {
    for (const child of node.children) observer?.observe(child);
    tryRestore();
  }
  return {
    destroy() {
      finish();
      node.removeEventListener('scroll', onScroll);
      for (const type of ['wheel', 'pointerdown', 'keydown'] as const) node.removeEventListener(type, takeOver);
    },
  };
}
