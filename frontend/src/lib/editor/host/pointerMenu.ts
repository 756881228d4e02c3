// Steps shared by the small menus the editor opens at the pointer: kept inside
// the window and closed by a press outside (their keys are `menuKeys`).

const MARGIN = 8;

// A menu's left or top edge: at `pos` when the menu fits there, else as far
// over as keeps it `MARGIN` inside the window's `extent`.
export function clampToWindow(pos: number, size: number, extent: number): number {
  return Math.max(MARGIN, Math.min(pos, extent - size - MARGIN));
}

// Calls `onOutside` for a mouse press anywhere but inside `menu`; returns the
// function that stops listening.
export function onPressOutside(menu: () => HTMLElement | undefined, onOutside: () => void): () => void {
  const onPress = (e: MouseEvent) => {
    const el = menu();
    if (el && !el.contains(e.target as Node)) onOutside();
  };
  document.addEventListener('mousedown', onPress, true);
  return () => document.removeEventListener('mousedown', onPress, true);
}
