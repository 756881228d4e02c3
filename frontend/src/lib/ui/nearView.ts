// Whether a part of a long list lies near what its scroller shows, so that
// rows far below the window are built only when the user scrolls close.

const scrolls = (el: HTMLElement) => {
  const overflow = getComputedStyle(el).overflowY;
  return overflow === 'auto' || overflow === 'scroll';
};

// The nearest ancestor of `el` that scrolls vertically, else null (the page).
export function scrollParent(el: Element | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) if (scrolls(p)) return p;
  return null;
}

// `el` when it scrolls itself, else its scroll parent.
export function scrollerOf(el: HTMLElement): HTMLElement | null {
  return scrolls(el) ? el : scrollParent(el);
}

// Whether the top of `el` lies above the bottom of what `scroller` (null: the
// window) shows plus one more of its heights.
export function nearView(el: Element, scroller: HTMLElement | null): boolean {
  const bottom = scroller ? scroller.getBoundingClientRect().bottom : window.innerHeight;
  const height = scroller ? scroller.clientHeight : window.innerHeight;
  return el.getBoundingClientRect().top <= bottom + height;
}
