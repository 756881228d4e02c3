// The three editor modes and their cycle.

export type EditorMode = 'full' | 'live' | 'source';

export const EDITOR_MODES: readonly EditorMode[] = ['full', 'live', 'source'];

export function nextMode(mode: EditorMode): EditorMode {
  return EDITOR_MODES[(EDITOR_MODES.indexOf(mode) + 1) % EDITOR_MODES.length];
}

export function isEditorMode(value: unknown): value is EditorMode {
  return typeof value === 'string' && (EDITOR_MODES as readonly string[]).includes(value);
}
