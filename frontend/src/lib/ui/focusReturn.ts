// Focus that goes back where it came from: a popup that closes would leave
// it on the page's body, where no key reaches anything.

// Remembers the element that has the focus now; the returned function gives
// the focus back to it, a moment later (once the popup is gone), unless
// something else has taken the focus by then or the element is gone.
export function focusReturn(): () => void {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  return () => {
    setTimeout(() => {
      const now = document.activeElement;
      if (opener?.isConnected && (now === null || now === document.body)) opener.focus({ preventScroll: true });
    }, 0);
  };
}
