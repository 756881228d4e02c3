// The editor's own key table. "Mod" is Ctrl here, and the Alt of these
// bindings stands where the other platform has Option. Tab, Shift+Tab and
// Enter let the default action through when they do not act. Ctrl+K here is
// the wikilink; the command palette opens from the editor with Alt+K.

import { type Command, keymap } from '@codemirror/view';
import {
  continueList,
  indentLines,
  insertWikilink,
  outdentLines,
  setHeading,
  toggleBulletList,
  toggleChecklist,
  toggleCodeBlock,
  toggleComment,
  toggleNumberedList,
  toggleQuote,
  toggleWrap,
} from './commands';

export interface KeyActions {
  onSave: () => void;
  onModeToggle: () => void;
}

const always =
  (cmd: Command): Command =>
  (view) => {
    cmd(view);
    return true;
  };

export function editorKeymap(actions: KeyActions) {
  const bind = (key: string, run: Command) => ({ key, run: always(run), preventDefault: true });
  return keymap.of([
    bind('Mod-s', () => (actions.onSave(), true)),
    bind('Mod-Shift-e', () => (actions.onModeToggle(), true)),
    bind('Mod-b', toggleWrap('**', '**')),
    bind('Mod-i', toggleWrap('*', '*')),
    bind('Mod-e', toggleWrap('`', '`')),
    bind('Mod-Shift-s', toggleWrap('~~', '~~')),
    bind('Mod-k', insertWikilink),
    bind('Mod-Alt-0', setHeading(0)),
    bind('Mod-Alt-1', setHeading(1)),
    bind('Mod-Alt-2', setHeading(2)),
    bind('Mod-Alt-3', setHeading(3)),
    bind('Mod-Alt-q', toggleQuote),
    bind('Mod-Alt-c', toggleCodeBlock),
    bind('Mod-Shift-8', toggleBulletList),
    bind('Mod-Shift-7', toggleNumberedList),
    bind('Mod-Shift-9', toggleChecklist),
    bind('Mod-]', indentLines),
    bind('Mod-[', outdentLines),
    bind('Mod-/', toggleComment),
    { key: 'Tab', run: indentLines },
    { key: 'Shift-Tab', run: outdentLines },
    { key: 'Enter', run: continueList },
  ]);
}
