// Files dragged onto the window from another program, for a view with one
// area that takes them: `over` follows whether the pointer is above the area,
// `dropped` gets the paths let go inside it. `entered` hears a drag with files
// come into the window, wherever it is.

import { onDragDrop, type Unlisten } from '../../lib/api';

export interface OutsideDrops {
  area: () => Element | null | undefined;
  over: (inside: boolean) => void;
  dropped: (paths: string[]) => void;
  entered?: () => void;
}

// Whether a point lies in an element's box: left and top edges in, right and bottom out.
export function pointInside(el: Element | null | undefined, x: number, y: number): boolean {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The listener's end; none where the web view has no drag events (`view` names it in the warning).
export function watchOutsideDrops(view: string, drops: OutsideDrops): Unlisten | null {
  try {
    return onDragDrop((e) => {
      if (e.type === 'leave') {
        drops.over(false);
        return;
      }
      if (e.type === 'enter') {
        if (e.paths.length === 0) return;
        drops.entered?.();
      }
      const inside = pointInside(drops.area(), e.position.x, e.position.y);
      if (e.type !== 'drop') {
        drops.over(inside);
        return;
      }
      drops.over(false);
      if (e.paths.length > 0 && inside) drops.dropped(e.paths);
    });
  } catch (e) {
    console.warn(`${view}: webview DnD listener not available`, e);
    return null;
  }
}
