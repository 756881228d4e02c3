// The release history built into the page, and its parser.

import text from './releaseNotes.md?raw';

export interface ReleaseEntry {
  version: string;
  date: string | null;
  // The lines under the heading, up to the next one.
  body: string;
}

// "## 1.2.3", optionally followed by "—", "–" or "-" and a date text.
const HEADING = /^##\s+(\d+\.\d+\.\d+)\s*(?:[—–-]\s*(.*?))?\s*$/;

// The entries in text order; lines before the first heading are ignored.
export function parseReleaseNotes(source: string): ReleaseEntry[] {
  const entries: ReleaseEntry[] = [];
  let body: string[] | null = null;
  for (const line of source.split(/\r\n|\r|\n/)) {
    const m = HEADING.exec(line);
    if (m) {
      body = [];
      entries.push({ version: m[1], date: m[2] ? m[2] : null, body: '' });
    } else if (body) {
      body.push(line);
      entries[entries.length - 1].body = body.join('\n').trim();
    }
  }
  return entries;
}

export const releaseNotes: ReleaseEntry[] = parseReleaseNotes(text);
