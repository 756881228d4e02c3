// The web view's local storage as the page uses it: storage that cannot be
// read counts as empty, and a write that fails is dropped; the page goes on
// with the value in memory.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Quota, private mode or a storage the shell refused: the choice still
    // holds for this page.
  }
}
