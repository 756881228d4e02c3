// Whether a part of a long list lies near what its scroller shows, so that
// rows far below the window are built only when the user scrolls close.

// The nearest ancestor of `el` that scrolls vertically, else null (the page).
export function scrollParent(el: Element | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

// Whether the top of `el` lies above the bottom of what `scroller` (null: the
// window) shows plus one more of its heights.
export function nearView(el: Element, scroller: HTMLElement | null): boolean {
  const bottom = scroller ? scroller.getBoundingClientRect().bottom : window.innerHeight;
  const height = scroller ? scroller.clientHeight : window.innerHeight;
  return el.getBoundingClientRect().top <= bottom + height;
}
