// Completion of wikilink targets from the vault's Markdown files while
// "[[" is being typed.

import type { CompletionContext, CompletionResult } from '@codemirror/autocomplete';
import { parentOf } from '../vaultPath';

export interface MarkdownFile {
  path: string;
  stem: string;
}

const LIMIT = 50;
const fold = (s: string) => s.normalize('NFC').toLowerCase();

function inOrder(query: string, stem: string): boolean {
  let i = 0;
  for (const ch of stem) if (ch === query[i]) i++;
  return i === query.length;
}

/** The files offered for a query, best first. */
export function rankFiles(files: readonly MarkdownFile[], query: string): MarkdownFile[] {
  const q = fold(query.trim());
  if (!q) return files.slice(0, LIMIT);
  const ranked: Array<{ file: MarkdownFile; rank: number }> = [];
  for (const file of files) {
    const stem = fold(file.stem);
    const rank = stem === q ? 0 : stem.startsWith(q) ? 1 : stem.includes(q) ? 2 : inOrder(q, stem) ? 3 : fold(file.path).includes(q) ? 4 : -1;
    if (rank >= 0) ranked.push({ file, rank });
  }
  ranked.sort((a, b) => a.rank - b.rank || a.file.stem.localeCompare(b.file.stem));
  return ranked.slice(0, LIMIT).map((r) => r.file);
}

/**
 * The completion source over the file list given by `files`. Each result
 * follows further typing at once: a list that waits for its next query is
 * shown but takes no Enter, which then broke the link with a line break.
 */
export function wikilinkCompletion(files: () => readonly MarkdownFile[]) {
  const source = (ctx: CompletionContext): CompletionResult | null => {
    const line = ctx.state.doc.lineAt(ctx.pos);
    const before = line.text.slice(0, ctx.pos - line.from);
    const open = before.lastIndexOf('[[');
    if (open < 0 || before.slice(open).includes(']]')) return null;
    const from = line.from + open + 2;
    const query = before.slice(open + 2);
    const closed = ctx.state.sliceDoc(ctx.pos, ctx.pos + 2) === ']]';
    return {
      from,
      filter: false,
      update: (_current, _from, _to, next) => source(next),
      options: rankFiles(files(), query).map((f) => ({
        label: f.stem,
        detail: parentOf(f.path),
        apply: (view, _completion, applyFrom, applyTo) => {
          const insert = closed ? f.stem : `${f.stem}]]`;
          const end = applyFrom + insert.length + (closed ? 2 : 0);
          view.dispatch({
            changes: { from: applyFrom, to: applyTo, insert },
            selection: { anchor: end },
            userEvent: 'input.complete',
          });
        },
      })),
    };
  };
  return source;
}
