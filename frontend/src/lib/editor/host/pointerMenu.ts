// Steps shared by the small menus the editor opens at the pointer: kept inside
// the window, cycled with the arrow keys, closed by a press outside.

const MARGIN = 8;

// A menu's left or top edge: at `pos` when the menu fits there, else as far
// over as keeps it `MARGIN` inside the window's `extent`.
export function clampToWindow(pos: number, size: number, extent: number): number {
  return Math.max(MARGIN, Math.min(pos, extent - size - MARGIN));
}

// The key handler of a menu: ArrowDown and ArrowUp cycle the focus through
// `items()` (ArrowUp from outside them lands on the last), Home and End jump
// to the ends when `withEnds`, Escape closes. Other keys pass on.
export function menuKeys(items: () => HTMLElement[], onClose: () => void, withEnds = false) {
  return (e: KeyboardEvent) => {
    const all = items();
    const i = all.indexOf(document.activeElement as HTMLElement);
    const to = (n: number) => all[(n + all.length) % all.length]?.focus();
    const keys: Record<string, () => void> = {
      ArrowDown: () => to(i + 1),
      ArrowUp: () => to(i < 0 ? -1 : i - 1),
      Escape: onClose,
      ...(withEnds ? { Home: () => to(0), End: () => to(all.length - 1) } : {}),
    };
    const run = keys[e.key];
    if (!run) return;
    e.preventDefault();
    e.stopPropagation();
    run();
  };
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
