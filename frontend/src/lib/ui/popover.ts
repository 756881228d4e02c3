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
