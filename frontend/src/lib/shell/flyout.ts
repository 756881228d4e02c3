// Which flyout the collapsed sidebar's rail shows, and the hover timing that
// opens and closes it.

import { writable, type Readable } from 'svelte/store';

export const HOVER_OPEN_MS = 350;
export const HOVER_CLOSE_MS = 200;

export type Section = 'inbox' | 'today' | 'contexts' | 'projects' | 'areas' | 'references' | 'archive';

export interface FlyoutState {
  section: Section | null;
  pinned: boolean;
  openedByHover: boolean;
}

const CLOSED: FlyoutState = { section: null, pinned: false, openedByHover: false };

export type FlyoutController = ReturnType<typeof createFlyout>;

export function createFlyout() {
  let s: FlyoutState = CLOSED;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const store = writable<FlyoutState>(s);
  const set = (next: FlyoutState) => store.set((s = next));
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  function scheduleClose(dragging: boolean) {
    cancel();
    if (s.section === null || s.pinned || dragging) return;
    timer = setTimeout(() => {
      timer = undefined;
      if (!s.pinned) set(CLOSED);
    }, HOVER_CLOSE_MS);
  }

  return {
    subscribe: store.subscribe as Readable<FlyoutState>['subscribe'],
    get state() {
      return s;
    },
    // A click on the rail item, or Alt+4…7 with the sidebar collapsed.
    toggle(section: Section) {
      cancel();
      if (s.section === section) {
        if (s.openedByHover) set({ ...s, openedByHover: false });
        else set(CLOSED);
      } else {
        set({ section, pinned: s.section === null ? false : s.pinned, openedByHover: false });
      }
    },
    hoverEnter(section: Section) {
      cancel();
      if (s.section !== null) {
        if (s.section !== section) set({ ...s, section, openedByHover: true });
        return;
      }
      timer = setTimeout(() => {
        timer = undefined;
        set({ section, pinned: false, openedByHover: true });
      }, HOVER_OPEN_MS);
    },
    // Leaving the rail or the flyout itself.
    hoverLeave(dragging = false) {
      scheduleClose(dragging);
    },
    flyoutEnter() {
      cancel();
    },
    togglePin() {
      cancel();
      if (s.section !== null) set({ ...s, pinned: !s.pinned });
    },
    // Escape, the scrim, and navigation from the rail close an unpinned flyout.
    closeUnlessPinned() {
      if (s.pinned) return;
      cancel();
      set(CLOSED);
    },
    close() {
      cancel();
      set(CLOSED);
    },
  };
}
