// The ranges the live preview hides without drawing anything in their place,
// for the keys that must not act on what cannot be seen.

import { Facet, type RangeSet } from '@codemirror/state';
import type { Decoration, EditorView } from '@codemirror/view';

export const invisibleRanges = Facet.define<(view: EditorView) => RangeSet<Decoration>>();
