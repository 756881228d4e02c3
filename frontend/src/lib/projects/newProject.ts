// The area field of the new-project dialog: which area the text names, and
// what the suggestion list offers.

import { folderNameFrom } from './folderName';
import { displayName } from './projects';

// The existing area named by the text: its folder name equals, ignoring case,
// the folder name made from the text or the trimmed text itself.
export function existingArea(areas: string[], text: string): string | null {
  const trimmed = text.trim().toLowerCase();
  const asFolder = folderNameFrom(text).toLowerCase();
  if (trimmed === '') return null;
  return areas.find((a) => a.toLowerCase() === asFolder || a.toLowerCase() === trimmed) ?? null;
}

export interface AreaSuggestion {
  // null: the entry that creates a new area named by the text.
  name: string | null;
  label: string;
}

export function areaSuggestions(areas: string[], text: string): AreaSuggestion[] {
  const needle = text.trim().toLowerCase();
  const out: AreaSuggestion[] = areas.filter((a) => displayName(a).toLowerCase().includes(needle)).map((a) => ({ name: a, label: displayName(a) }));
  if (needle !== '' && existingArea(areas, text) === null) out.push({ name: null, label: text.trim() });
  return out;
}
