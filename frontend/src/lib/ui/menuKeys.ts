// The keys every small menu of the page is worked with.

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
