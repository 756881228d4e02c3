// The open modal boxes, newest last: only the topmost one answers keys that
// reach no box of their own.

const stack: HTMLElement[] = [];

// Registers an open box; answers the function that removes it again.
export function pushModal(box: HTMLElement): () => void {
  stack.push(box);
  return () => {
    const at = stack.lastIndexOf(box);
    if (at >= 0) stack.splice(at, 1);
  };
}

export const isTopModal = (box: HTMLElement) => stack.at(-1) === box;

// Enter that means the dialog's primary action: not on a control that gives
// Enter its own meaning (a button, link, list box or text area), and not
// while an input method composes.
export function isActionEnter(e: KeyboardEvent): boolean {
  if (e.key !== 'Enter' || e.isComposing || e.ctrlKey || e.altKey || e.metaKey) return false;
  const el = e.target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return true;
  return !el.closest('button, a[href], select, textarea, [contenteditable=""], [contenteditable="true"]');
}
