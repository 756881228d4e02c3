// The line difference shown in the conflict dialog, from the text in the
// editor to the text on disk.

import { diffLines } from 'diff';

export interface DiffSummary {
  added: number;
  removed: number;
}

// One row of the two-column view; a side is null where it has no line.
export interface DiffRow {
  kind: 'same' | 'changed' | 'added' | 'removed';
  disk: string | null;
  local: string | null;
}

function linesOf(text: string): string[] {
  const body = text.endsWith('\n') ? text.slice(0, -1) : text;
  return body.split('\n').map((l) => l.replace(/\r$/, ''));
}

export function conflictDiff(local: string, disk: string): { summary: DiffSummary; rows: DiffRow[] } {
  const parts = diffLines(local, disk);
  const summary = { added: 0, removed: 0 };
  const rows: DiffRow[] = [];
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    const lines = linesOf(part.value);
    if (part.removed) {
      summary.removed += lines.length;
      const next = parts[i + 1];
      if (next?.added) {
        const added = linesOf(next.value);
        summary.added += added.length;
        for (let j = 0; j < Math.max(lines.length, added.length); j++) {
          rows.push({ kind: 'changed', local: lines[j] ?? null, disk: added[j] ?? null });
        }
        i++;
      } else {
        for (const l of lines) rows.push({ kind: 'removed', local: l, disk: null });
      }
    } else if (part.added) {
      summary.added += lines.length;
      for (const l of lines) rows.push({ kind: 'added', local: null, disk: l });
    } else {
      for (const l of lines) rows.push({ kind: 'same', local: l, disk: l });
    }
  }
  return { summary, rows };
}
