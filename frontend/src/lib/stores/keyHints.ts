// Digits shown beside tabs and sidebar sections while their modifier is held
// down for a moment: `cmdHeld` for the tab modifier (Ctrl), `ctrlHeld` for the
// view modifier (Alt).

import { writable } from 'svelte/store';
import { TAB_MODIFIER_KEY, VIEW_MODIFIER_KEY } from '../keys';

export const HINT_DELAY_MS = 200;

function createKeyHintStore() {
  const cmdHeld = writable(false);
  const ctrlHeld = writable(false);
  const flags = { [TAB_MODIFIER_KEY]: cmdHeld, [VIEW_MODIFIER_KEY]: ctrlHeld } as const;
  const held = { [TAB_MODIFIER_KEY]: false, [VIEW_MODIFIER_KEY]: false };
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  const set = (key: keyof typeof flags, value: boolean) => {
    held[key] = value;
    flags[key].set(value);
  };
  const cancel = (key: string) => {
    clearTimeout(timers.get(key));
    timers.delete(key);
  };
  const isModifier = (key: string): key is keyof typeof flags => key === TAB_MODIFIER_KEY || key === VIEW_MODIFIER_KEY;

  function reset() {
    for (const key of [...timers.keys()]) cancel(key);
    set(TAB_MODIFIER_KEY, false);
    set(VIEW_MODIFIER_KEY, false);
  }

  return {
    cmdHeld: { subscribe: cmdHeld.subscribe },
    ctrlHeld: { subscribe: ctrlHeld.subscribe },
    onKeydown(e: { key: string }) {
      if (!isModifier(e.key)) {
        reset();
        return;
      }
      const key = e.key;
      if (held[key] || timers.has(key)) return;
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          set(key, true);
        }, HINT_DELAY_MS),
      );
    },
    onKeyup(e: { key: string }) {
      if (!isModifier(e.key)) return;
      cancel(e.key);
      set(e.key, false);
    },
    reset,
  };
}

export const keyHintStore = createKeyHintStore();
