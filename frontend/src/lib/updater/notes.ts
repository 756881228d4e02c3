// The notes an update offer shows: the sections of the releases newer than the
// installed one, from the Markdown body of the release manifest.

import { compareVersions } from '../changelog/versions';

export const MAX_SECTIONS = 5;
const BODY_LINES_WITHOUT_SECTIONS = 40;
const SECTION_HEADING = /^##\s+(\d+\.\d+\.\d+)/;

interface Section {
  version: string;
  text: string;
}

function sections(body: string): Section[] {
  const out: { version: string; lines: string[] }[] = [];
  for (const line of body.split(/\r\n|\r|\n/)) {
    const m = SECTION_HEADING.exec(line);
    if (m) out.push({ version: m[1], lines: [line] });
    else out[out.length - 1]?.lines.push(line);
  }
  return out.map((s) => ({ version: s.version, text: s.lines.join('\n').trim() }));
}

// Never fails: a body without version headings shows its first 40 lines.
// `olderVersions` is the text for the count of newer sections left out.
export function buildUpdateNotes(body: string, installed: string, olderVersions: (count: number) => string): string {
  const all = sections(body);
  const newer = all.filter((s) => compareVersions(s.version, installed) > 0);
  if (newer.length === 0) {
    if (all.length > 0)
      return all
        .slice(0, MAX_SECTIONS)
        .map((s) => s.text)
        .join('\n\n');
    return body
      .split(/\r\n|\r|\n/)
      .slice(0, BODY_LINES_WITHOUT_SECTIONS)
      .join('\n')
      .trim();
  }
  const shown = newer.slice(0, MAX_SECTIONS).map((s) => s.text);
  if (newer.length > MAX_SECTIONS) shown.push(olderVersions(newer.length - MAX_SECTIONS));
  return shown.join('\n\n');
}
