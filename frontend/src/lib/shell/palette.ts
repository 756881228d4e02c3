// The search behind the command palette: typed text is searched 130 ms after
// the last keystroke, and only the newest search's answer is shown.

import { writable, type Readable } from 'svelte/store';
import { markdownStem } from '../vaultPath';

export const PALETTE_DEBOUNCE_MS = 130;
export const PALETTE_LIMIT = 5;
export const MAX_SNIPPET_PARTS = 1000;

export interface PaletteApi<Hit, Task> {
  searchFulltext(query: string, limit?: number, options?: { excludePrefix?: string | null }): Promise<Hit[]>;
  searchTasks(query: string, limit: number, excludePrefix: string | null): Promise<Task[]>;
}

export interface RemoteHits<Hit, Task> {
  notes: Hit[];
  tasks: Task[];
  searching: boolean;
}

export function createPaletteSearch<Hit, Task>(deps: { api: PaletteApi<Hit, Task>; excludePrefix: () => string; log?: Pick<Console, 'warn'> }) {
  const log = deps.log ?? console;
  const state = writable<RemoteHits<Hit, Task>>({ notes: [], tasks: [], searching: false });
  let timer: ReturnType<typeof setTimeout> | undefined;
  let latest = 0;

  async function search(query: string) {
    const q = query.trim();
    const seq = ++latest;
    if (q === '') {
      state.set({ notes: [], tasks: [], searching: false });
      return;
    }
    state.update((s) => ({ ...s, searching: true }));
    const prefix = deps.excludePrefix();
    try {
      const [notes, tasks] = await Promise.all([
        deps.api.searchFulltext(q, PALETTE_LIMIT, { excludePrefix: prefix }),
        deps.api.searchTasks(q, PALETTE_LIMIT, prefix),
      ]);
      if (seq === latest) state.set({ notes, tasks, searching: false });
    } catch (e) {
      if (seq !== latest) return;
      log.warn('CommandPalette: search failed', e);
      state.set({ notes: [], tasks: [], searching: false });
    }
  }

  return {
    subscribe: state.subscribe as Readable<RemoteHits<Hit, Task>>['subscribe'],
    input(query: string) {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        void search(query);
      }, PALETTE_DEBOUNCE_MS);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      latest++;
    },
  };
}

// A note hit that is a project's main note (named like its folder, below the
// projects root) opens the project rather than the editor.
export function projectOfMainNote(path: string, projectsRoot: string): string | null {
  const slash = path.lastIndexOf('/');
  if (slash < 0) return null;
  const folder = path.slice(0, slash);
  const stem = markdownStem(path.slice(slash + 1));
  const folderName = folder.slice(folder.lastIndexOf('/') + 1);
  const root = projectsRoot.replace(/\/+$/, '');
  return stem === folderName && folder.startsWith(root + '/') ? folder : null;
}

// A note's title in the palette: the file name without ".md", underscores as blanks.
export function noteTitle(path: string): string {
  return markdownStem(path.slice(path.lastIndexOf('/') + 1)).replace(/_/g, ' ');
}
