// A long list drawn a slice of rows per frame, and only while the rows not
// drawn yet lie near what the window shows: the page draws its first rows at
// once and answers while the next fill in, and rows far below the window are
// built when the user scrolls close to them. The view keeps the room of the
// rows not drawn in one element marked `data-undrawn` after the drawn ones,
// so the scroll bar reads the whole list. A slice is about a window's height
// of rows.

import { nearView, scrollerOf } from './nearView';

export const ROWS_PER_FRAME = 20;

export class DrawnRows {
  // How many rows the view draws.
  count: number;
  private scrolls = $state(0);

  // `total`: the rows of the whole list; `list`: the element holding the
  // drawn rows and the room of the others (it scrolls, or its nearest
  // ancestor that scrolls does); `measure`: runs before each look
  // at the room, while the drawn rows stand (for the room's height); `step`:
  // the rows of a slice. Made while a component is set up: its effects end
  // with the component.
  constructor(total: () => number, list: () => HTMLElement | null, measure: () => void = () => {}, step = ROWS_PER_FRAME) {
    this.count = $state(step);
    // The list's scroller, found once for its element: the search reads the
    // computed style of every ancestor.
    let found: { el: HTMLElement; scroller: HTMLElement | null } | null = null;
    const scrollerFor = (el: HTMLElement) => {
      if (found?.el !== el) found = { el, scroller: scrollerOf(el) };
      return found.scroller;
    };
    // The next slice is looked at once the frame that shows the rows drawn
    // so far has been laid out: that frame holds one slice only, and the
    // look finds their layout done instead of forcing it.
    $effect(() => {
      void this.scrolls;
      if (this.count >= total()) return;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const frame = requestAnimationFrame(() => {
        timer = setTimeout(() => {
          measure();
          const el = list();
          const edge = el?.querySelector('[data-undrawn]');
          if (el && edge && nearView(edge, scrollerFor(el))) this.count += step;
        });
      });
      return () => {
        cancelAnimationFrame(frame);
        clearTimeout(timer);
      };
    });
    // Scrolling or a taller window may bring rows not drawn yet near.
    $effect(() => {
      const el = list();
      if (!el) return;
      const scroller = scrollerFor(el) ?? window;
      const onScroll = () => this.scrolls++;
      scroller.addEventListener('scroll', onScroll, { passive: true });
      window.addEventListener('resize', onScroll);
      return () => {
        scroller.removeEventListener('scroll', onScroll);
        window.removeEventListener('resize', onScroll);
      };
    });
  }
}

export interface Slice<T> {
  shown: T[];
  undrawn: number;
}

// The drawn part of each of `parts`, in order, `count` rows in all.
export function sliceParts<T>(parts: T[][], count: number): Slice<T>[] {
  let left = count;
  return parts.map((items) => {
    const shown = items.slice(0, Math.max(0, left));
    left -= shown.length;
    return { shown, undrawn: items.length - shown.length };
  });
}
