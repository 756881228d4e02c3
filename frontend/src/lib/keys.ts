// Every keyboard shortcut of the page, and how hints and tooltips name them.
//
// On this system the tab modifier is Ctrl and the view modifier is Alt:
// Ctrl+1…9 pick tabs, Alt+1…7 pick views and sidebar sections, Ctrl+K and
// Alt+K open the palette (inside the note editor Ctrl+K is the editor's
// wikilink, and the palette opens with Alt+K). Ctrl+Tab and
// Ctrl+Shift+Tab cycle tabs: Alt+Tab belongs to the desktop. Back and
// forward are Ctrl+[ / Ctrl+Left and Ctrl+] / Ctrl+Right outside text
// fields and the note editor, where Ctrl+Left stays the word jump.

// The modifier keys by their `KeyboardEvent.key` names.
export const TAB_MODIFIER_KEY = 'Control';
export const VIEW_MODIFIER_KEY = 'Alt';

export const MODIFIER_LABELS = { tab: 'Ctrl', view: 'Alt', shift: 'Shift' } as const;

export type ShortcutAction =
  | { kind: 'palette' }
  | { kind: 'capture' }
  | { kind: 'trashProject' }
  | { kind: 'newTab' }
  | { kind: 'closeTab' }
  | { kind: 'tabByPosition'; position: number }
  | { kind: 'back' }
  | { kind: 'forward' }
  | { kind: 'reopenClosed' }
  | { kind: 'kiChat' }
  | { kind: 'cycleTab'; direction: 1 | -1 }
  | { kind: 'view'; index: number }
  | { kind: 'escape' };

// Where the focus is when the key goes down, as the app shell knows it.
export interface ShortcutContext {
  vaultOpen: boolean;
  // A text input, text area or other editable element (the note editor too).
  inTextField: boolean;
  inNoteEditor: boolean;
  activeViewIsProject: boolean;
}

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

type Mods = 'ctrl' | 'alt' | 'ctrl+shift' | 'none';

// Only the named modifiers may be held; Meta never is.
function held(e: KeyLike): Mods | null {
  if (e.metaKey) return null;
  if (e.ctrlKey && !e.altKey) return e.shiftKey ? 'ctrl+shift' : 'ctrl';
  if (e.altKey && !e.ctrlKey && !e.shiftKey) return 'alt';
  if (!e.ctrlKey && !e.altKey && !e.shiftKey) return 'none';
  return null;
}

// Digits are matched by the typed character, letters and the other keys by
// their physical key code.
function digit(e: KeyLike): number | null {
  return /^[0-9]$/.test(e.key) ? Number(e.key) : null;
}

// The shortcut a key press means, in the order the app shell tries them, or
// null when it means none and the key belongs to whatever has the focus.
export function matchShortcut(e: KeyLike, ctx: ShortcutContext): ShortcutAction | null {
  const mods = held(e);
  if (mods === null) return null;
  const navigationAllowed = !ctx.inTextField && !ctx.inNoteEditor;

  if (e.code === 'KeyK' && ctx.vaultOpen && (mods === 'alt' || (mods === 'ctrl' && !ctx.inNoteEditor))) {
    return { kind: 'palette' };
  }
  if (mods === 'ctrl') {
    if (e.code === 'KeyN') return ctx.inTextField ? null : { kind: 'capture' };
    if (e.code === 'Backspace') return ctx.activeViewIsProject && !ctx.inTextField ? { kind: 'trashProject' } : null;
    if (e.code === 'KeyT') return { kind: 'newTab' };
    if (e.code === 'KeyW') return { kind: 'closeTab' };
    const n = digit(e);
    if (n !== null && n >= 1) return { kind: 'tabByPosition', position: n };
    if (e.code === 'BracketLeft' || e.code === 'ArrowLeft') return navigationAllowed ? { kind: 'back' } : null;
    if (e.code === 'BracketRight' || e.code === 'ArrowRight') return navigationAllowed ? { kind: 'forward' } : null;
  }
  if (mods === 'ctrl+shift') {
    if (e.code === 'KeyT') return { kind: 'reopenClosed' };
    if (e.code === 'KeyK') return { kind: 'kiChat' };
  }
  if (e.code === 'Tab' && (mods === 'ctrl' || mods === 'ctrl+shift')) {
    return { kind: 'cycleTab', direction: mods === 'ctrl' ? 1 : -1 };
  }
  if (mods === 'alt') {
    const n = digit(e);
    if (n !== null && n >= 1 && n <= 7) return { kind: 'view', index: n };
  }
  if (mods === 'none' && e.key === 'Escape') return { kind: 'escape' };
  return null;
}

// How hints and tooltips write a shortcut.
export const shortcutLabels = {
  palette: `${MODIFIER_LABELS.tab}+K`,
  capture: `${MODIFIER_LABELS.tab}+N`,
  trashProject: `${MODIFIER_LABELS.tab}+Backspace`,
  newTab: `${MODIFIER_LABELS.tab}+T`,
  closeTab: `${MODIFIER_LABELS.tab}+W`,
  reopenClosed: `${MODIFIER_LABELS.tab}+${MODIFIER_LABELS.shift}+T`,
  kiChat: `${MODIFIER_LABELS.tab}+${MODIFIER_LABELS.shift}+K`,
  projectTasks: `${MODIFIER_LABELS.tab}+${MODIFIER_LABELS.shift}+A`,
  back: `${MODIFIER_LABELS.tab}+Left`,
  forward: `${MODIFIER_LABELS.tab}+Right`,
  nextTab: `${MODIFIER_LABELS.tab}+Tab`,
  previousTab: `${MODIFIER_LABELS.tab}+${MODIFIER_LABELS.shift}+Tab`,
  tab: (position: number) => `${MODIFIER_LABELS.tab}+${position}`,
  view: (index: number) => `${MODIFIER_LABELS.view}+${index}`,
} as const;
