// The three editor modes and their cycle.

export type EditorMode = 'full' | 'live' | 'source';

export const EDITOR_MODES: readonly EditorMode[] = ['full', 'live', 'source'];

export function nextMode(mode: EditorMode): EditorMode {
  return EDITOR_MODES[(EDITOR_MODES.indexOf(mode) + 1) % EDITOR_MODES.length];
}
