// Importing outside files into a vault folder, one file at a time: which clash
// action each file is sent with, when the user is asked, and what is counted.

import type { ImportConflictAction, ImportResult } from '../api';

export interface ImportAnswer {
  action: ImportConflictAction;
  applyToAll: boolean;
}

export interface ImportDeps {
  importFile: (source: string, target: string, onConflict: ImportConflictAction) => Promise<ImportResult>;
  // Asks about one clashing file; null when the user cancels.
  ask: (fileName: string, remaining: number) => Promise<ImportAnswer | null>;
  // The setting's fixed action, if any: nobody is asked then.
  fixed: ImportConflictAction | null;
  failed: (fileName: string, error: unknown, afterQuestion: boolean) => void;
}

export interface ImportCount {
  imported: number;
  skipped: number;
}

// The name a source path shows: its last segment after "/" or "\".
export function sourceFileName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? '';
  return last === '' ? path : last;
}

export function fixedAction(setting: string | null | undefined): ImportConflictAction | null {
  return setting === 'overwrite' || setting === 'keepBoth' || setting === 'skip' ? setting : null;
}

// A clash with questions allowed is first tried with "skip", so nothing is
// overwritten or duplicated before the user has chosen. A cancelled question
// ends the run; files already imported stay.
export async function importFiles(deps: ImportDeps, sources: string[], target: string): Promise<ImportCount> {
  const count: ImportCount = { imported: 0, skipped: 0 };
  let remembered: ImportConflictAction | null = null;
  for (let i = 0; i < sources.length; i++) {
    const source = sources[i];
    const name = sourceFileName(source);
    const mayAsk = remembered === null && deps.fixed === null;
    let result: ImportResult;
    try {
      result = await deps.importFile(source, target, remembered ?? deps.fixed ?? 'skip');
    } catch (e) {
      deps.failed(name, e, false);
      continue;
    }
    if (mayAsk && result.conflicted && result.importedPath === null) {
      const answer = await deps.ask(name, sources.length - i - 1);
      if (answer === null) break;
      if (answer.applyToAll) remembered = answer.action;
      if (answer.action === 'skip') {
        count.skipped++;
        continue;
      }
      try {
        result = await deps.importFile(source, target, answer.action);
      } catch (e) {
        deps.failed(name, e, true);
        continue;
      }
    }
    if (result.importedPath !== null) count.imported++;
    else count.skipped++;
  }
  return count;
}
