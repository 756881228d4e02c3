// Paths between a note, its images and the vault.

import { markdownStem, parentOf } from '../../vaultPath';

/** The last part of a path without its extension. */
export function stemOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/**
 * Resolves an image address of a note against the note's folder: "." and
 * empty parts dropped, ".." climbs one folder. Percent escapes are decoded
 * when they decode.
 */
export function resolveAgainstNote(notePath: string, url: string): string {
  let decoded = url;
  try {
    decoded = decodeURIComponent(url);
  } catch {
    decoded = url;
  }
  const parts = parentOf(notePath).split('/').filter(Boolean);
  for (const part of decoded.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return parts.join('/');
}

/** The link from a note to a vault file: "../" per folder to climb, blanks as "%20". */
export function relativeLink(notePath: string, target: string): string {
  const from = parentOf(notePath).split('/').filter(Boolean);
  const to = target.split('/').filter(Boolean);
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  const rel = [...new Array(from.length - common).fill('..'), ...to.slice(common)].join('/');
  return rel.replace(/ /g, '%20');
}

export const isWebAddress = (url: string) => /^https?:\/\//i.test(url);

/** A path under the vault root as a vault-relative path, or null outside it. */
export function insideVault(root: string, absolute: string): string | null {
  const base = root.replace(/\/+$/, '') + '/';
  return absolute.startsWith(base) ? absolute.slice(base.length) : null;
}

/** A note's title from its file name: without ".md", "_" as blanks, trimmed. */
export function noteTitle(path: string): string {
  return markdownStem(path.slice(path.lastIndexOf('/') + 1))
    .replace(/_/g, ' ')
    .trim();
}
