// Where a small menu opens beside the button that opened it.

export type PopoverAlign = 'end' | 'start';

export interface PopoverItem {
  label: string;
  disabled?: boolean;
  run: () => void;
}

const GAP = 4;
const MARGIN = 8;

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

// Below the anchor; above it when it would come within 8 pixels of the bottom
// edge; pinned inside the window when neither fits. Its right edge lines up
// with the anchor's ("end") or its left edge does ("start"), never closer than
// 8 pixels to the left edge.
export function placePopover(
  anchor: Box,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  align: PopoverAlign = 'end',
): { top: number; left: number } {
  let top = anchor.bottom + GAP;
  if (top + size.height > viewport.height - MARGIN) {
    top = anchor.top - GAP - size.height;
    if (top < MARGIN) top = Math.max(MARGIN, viewport.height - size.height - MARGIN);
  }
  const left = Math.max(MARGIN, align === 'end' ? anchor.right - size.width : anchor.left);
  return { top, left };
}

// A popup opened at a point, moved so that it stays 8 pixels inside the window.
export function clampToViewport(
  point: { x: number; y: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { top: number; left: number } {
  return {
    left: Math.max(MARGIN, Math.min(point.x, viewport.width - size.width - MARGIN)),
    top: Math.max(MARGIN, Math.min(point.y, viewport.height - size.height - MARGIN)),
  };
}

// Keeps an open popup in place and closes it on a press outside: `place` runs
// again when the window resizes (and, with `followScroll`, on every scroll); a
// mouse press on something `inside` does not claim calls `onOutside`. Returns
// what stops it.
export function trackPopup(opts: {
  place: () => void;
  inside: (target: Node) => boolean;
  onOutside: () => void;
  followScroll?: boolean;
}): () => void {
  const onPress = (e: MouseEvent) => {
    if (!opts.inside(e.target as Node)) opts.onOutside();
  };
  document.addEventListener('mousedown', onPress, true);
  window.addEventListener('resize', opts.place);
  if (opts.followScroll) window.addEventListener('scroll', opts.place, true);
  return () => {
    document.removeEventListener('mousedown', onPress, true);
    window.removeEventListener('resize', opts.place);
    window.removeEventListener('scroll', opts.place, true);
  };
}
