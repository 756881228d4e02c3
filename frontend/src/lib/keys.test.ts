import { describe, expect, it } from 'vitest';
import { matchShortcut, shortcutLabels, type KeyLike, type ShortcutContext } from './keys';

// "Ctrl+Shift+KeyT" or "Alt+1" (a digit is the typed key, KeyX/Bracket… the code).
function press(combo: string): KeyLike {
  const parts = combo.split('+');
  const last = parts.pop()!;
  const digit = /^[0-9]$/.test(last);
  return {
    key: digit ? last : last === 'Escape' ? 'Escape' : last.replace(/^Key/, '').toLowerCase(),
    code: digit ? `Digit${last}` : last,
    ctrlKey: parts.includes('Ctrl'),
    altKey: parts.includes('Alt'),
    shiftKey: parts.includes('Shift'),
    metaKey: parts.includes('Meta'),
  };
}

const idle: ShortcutContext = { vaultOpen: true, inTextField: false, inNoteEditor: false, activeViewIsProject: false };
const editor: ShortcutContext = { ...idle, inTextField: true, inNoteEditor: true };
const field: ShortcutContext = { ...idle, inTextField: true };

describe('shortcuts', () => {
  it.each<[string, ShortcutContext, unknown]>([
    ['Ctrl+KeyK', idle, { kind: 'palette' }],
    ['Alt+KeyK', idle, { kind: 'palette' }],
    ['Ctrl+KeyK', editor, null],
    ['Alt+KeyK', editor, { kind: 'palette' }],
    ['Ctrl+KeyK', { ...idle, vaultOpen: false }, null],
    ['Meta+KeyK', idle, null],
    ['Ctrl+KeyN', idle, { kind: 'capture' }],
    ['Ctrl+KeyN', field, null],
    ['Ctrl+Backspace', { ...idle, activeViewIsProject: true }, { kind: 'trashProject' }],
    ['Ctrl+Backspace', { ...field, activeViewIsProject: true }, null],
    ['Ctrl+KeyT', idle, { kind: 'newTab' }],
    ['Ctrl+KeyW', editor, { kind: 'closeTab' }],
    ['Ctrl+1', idle, { kind: 'tabByPosition', position: 1 }],
    ['Ctrl+9', idle, { kind: 'tabByPosition', position: 9 }],
    ['Ctrl+0', idle, null],
    ['Alt+1', idle, { kind: 'view', index: 1 }],
    ['Alt+7', idle, { kind: 'view', index: 7 }],
    ['Alt+8', idle, null],
    ['Ctrl+BracketLeft', idle, { kind: 'back' }],
    ['Ctrl+BracketRight', idle, { kind: 'forward' }],
    ['Ctrl+ArrowLeft', idle, { kind: 'back' }],
    ['Ctrl+ArrowRight', idle, { kind: 'forward' }],
    ['Alt+ArrowLeft', idle, null],
    ['Ctrl+BracketLeft', editor, null],
    ['Ctrl+ArrowLeft', field, null],
    ['Ctrl+ArrowRight', editor, null],
    ['Ctrl+Backspace', idle, null],
    ['Ctrl+Shift+KeyT', idle, { kind: 'reopenClosed' }],
    ['Ctrl+Shift+KeyK', idle, { kind: 'kiChat' }],
    ['Ctrl+Tab', idle, { kind: 'cycleTab', direction: 1 }],
    ['Ctrl+Shift+Tab', editor, { kind: 'cycleTab', direction: -1 }],
    ['Ctrl+Alt+KeyT', idle, null],
    ['Escape', idle, { kind: 'escape' }],
    ['Shift+Escape', idle, null],
    ['KeyT', idle, null],
  ])('%s (%o) → %o', (combo, ctx, expected) => {
    expect(matchShortcut(press(combo), ctx)).toEqual(expected);
  });

  it('names keys as this system writes them', () => {
    const all = Object.values(shortcutLabels).map((l) => (typeof l === 'function' ? l(3) : l));
    expect(all.join(' ')).not.toMatch(/[⌘⌥⌃⇧]|Cmd|Option/);
    expect(shortcutLabels.palette).toBe('Ctrl+K');
    expect(shortcutLabels.view(2)).toBe('Alt+2');
  });
});
