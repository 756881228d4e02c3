// The block commands of the slash menu and when the menu is open.

import type { EditorState } from '@codemirror/state';

export type SlashSection = 'headings' | 'lists' | 'block';
export type SlashId = 'heading1' | 'heading2' | 'heading3' | 'bulletList' | 'orderedList' | 'taskList' | 'quote' | 'code' | 'rule' | 'table';

export interface SlashItem {
  id: SlashId;
  section: SlashSection;
  hint: string;
  /** Fixed German and English keywords; the localised ones are added. */
  keywords: string;
}

export const SLASH_ITEMS: readonly SlashItem[] = [
  { id: 'heading1', section: 'headings', hint: '# ', keywords: 'h1 heading title überschrift' },
  { id: 'heading2', section: 'headings', hint: '## ', keywords: 'h2 heading überschrift' },
  { id: 'heading3', section: 'headings', hint: '### ', keywords: 'h3 heading überschrift' },
  { id: 'bulletList', section: 'lists', hint: '- ', keywords: 'ul bullet list liste aufzählung' },
  { id: 'orderedList', section: 'lists', hint: '1. ', keywords: 'ol number list liste nummeriert' },
  { id: 'taskList', section: 'lists', hint: '[ ] ', keywords: 'todo task check aufgabe' },
  { id: 'quote', section: 'block', hint: '> ', keywords: 'blockquote zitat' },
  { id: 'code', section: 'block', hint: '```', keywords: 'code fence block' },
  { id: 'rule', section: 'block', hint: '---', keywords: 'hr rule trennlinie divider' },
  { id: 'table', section: 'block', hint: '', keywords: 'table tabelle grid' },
];

/** The dictionary key of an item's label. */
export function slashLabelKey(item: SlashItem): string {
  return item.id === 'code' ? 'editor.style.code' : `editor.format.${item.id}`;
}

/** The items matching a query by their label or keywords (both lower case). */
export function matchSlashItems(query: string, label: (item: SlashItem) => string, localKeywords: (item: SlashItem) => string): SlashItem[] {
  const q = query.toLowerCase();
  return SLASH_ITEMS.filter((item) => label(item).toLowerCase().includes(q) || `${item.keywords} ${localKeywords(item)}`.toLowerCase().includes(q));
}

export interface SlashTrigger {
  /** Position of the "/". */
  from: number;
  query: string;
}

/** The "/" word before a single empty cursor, standing at the line start or after a blank. */
export function slashTrigger(state: EditorState): SlashTrigger | null {
  const sel = state.selection;
  if (sel.ranges.length !== 1 || !sel.main.empty) return null;
  const line = state.doc.lineAt(sel.main.head);
  const before = line.text.slice(0, sel.main.head - line.from);
  const m = /(^|\s)\/([\p{L}\p{N}_]*)$/u.exec(before);
  if (!m) return null;
  return { from: sel.main.head - m[2].length - 1, query: m[2] };
}
