// What the page knows of board pictures: the boards, which files may become a
// picture, where a board's picture is shown from, the photo library's error
// form and the sequencing of its searches.

import { assetUrl } from '../api';
import type { UnsplashErrorPayload } from '../api/types';
import { errorText } from '../errorText';

export const BOARDS = ['spalten', 'ziele', 'visionen'] as const;
export type BoardName = (typeof BOARDS)[number];
export const IMAGE_EXTENSIONS = ['jpg', 'png', 'webp'] as const;
// What the open dialog offers.
export const PICKER_EXTENSIONS = ['jpg', 'png', 'webp', 'jpeg'];

// The extension of a file as the import takes it: after the last ".", lower
// case, "jpeg" read as "jpg"; "" when the name has no dot.
export function extensionOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return '';
  const ext = name.slice(dot + 1).toLowerCase();
  return ext === 'jpeg' ? 'jpg' : ext;
}

export const isImageExtension = (ext: string): boolean => (IMAGE_EXTENSIONS as readonly string[]).includes(ext);

// The absolute path of a board's picture.
export function backgroundPath(root: string, board: string, ext: string): string {
  return `${root.replace(/\/+$/, '')}/.nimbra/backgrounds/${board}.${ext}`;
}

// The picture's address, with the version that makes a replaced file load
// again. The asset address encodes every character outside A–Z a–z 0–9
// "-._~/", so it can stand inside CSS url("…") whatever the vault's path holds.
export function backgroundUrl(root: string, board: string, ext: string, version: number): string {
  return `${assetUrl(backgroundPath(root, board, ext))}?v=${version}`;
}

// The value of the board surface's --bg-url.
export const cssUrl = (url: string): string => (url ? `url("${url}")` : 'none');

// A thrown value as a photo-library error: an object with a string kind is
// one; anything else is kind "unknown" with the value's text.
export function toPhotoError(e: unknown): UnsplashErrorPayload {
  if (e !== null && typeof e === 'object' && typeof (e as { kind?: unknown }).kind === 'string') {
    const o = e as { kind: string; message?: unknown; retryAfter?: unknown };
    return {
      kind: o.kind,
      message: typeof o.message === 'string' ? o.message : '',
      retryAfter: typeof o.retryAfter === 'number' ? o.retryAfter : undefined,
    };
  }
  return { kind: 'unknown', message: errorText(e) };
}

export interface SearchState<T> {
  running: boolean;
  results: T[];
  // The query of the last completed search.
  lastQuery: string;
  error: UnsplashErrorPayload | null;
}

// Searches as the user types: a query of fewer than 2 characters (trimmed)
// clears everything; otherwise one search 300 ms after the last change, and
// only the answer of the latest search counts.
export function createPhotoSearch<T>(search: (query: string) => Promise<T[]>, onState: (s: SearchState<T>) => void, delayMs = 300) {
  let state: SearchState<T> = { running: false, results: [], lastQuery: '', error: null };
  let seq = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let current = '';
  const publish = (patch: Partial<SearchState<T>>) => {
    state = { ...state, ...patch };
    onState(state);
  };
  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  async function run(query: string, mine: number) {
    publish({ running: true, error: null });
    try {
      const results = await search(query);
      if (mine !== seq) return;
      publish({ results, lastQuery: query, running: false });
    } catch (e) {
      if (mine !== seq) return;
      publish({ error: toPhotoError(e), results: [], running: false });
    }
  }

  return {
    // The field's text changed.
    setQuery(text: string) {
      const query = text.trim();
      if (query === current) return;
      current = query;
      cancelTimer();
      const mine = ++seq;
      if (query.length < 2) {
        publish({ results: [], error: null, running: false });
        return;
      }
      timer = setTimeout(() => {
        timer = null;
        void run(query, mine);
      }, delayMs);
    },
    // Runs the current query again at once (after a key was entered, say).
    retry() {
      if (current.length < 2) return;
      cancelTimer();
      void run(current, ++seq);
    },
    // An error of another step (a failed download) replaces the results.
    hold(error: UnsplashErrorPayload) {
      publish({ error, results: [] });
    },
    dispose() {
      cancelTimer();
      seq++;
    },
  };
}
