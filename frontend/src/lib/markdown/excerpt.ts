// The first lines of a note as a card or a link's preview shows them: the
// front matter skipped, task boxes, date markers and today markers dropped,
// images as a short label, from the first line with text on.

const LINE_BREAK = /\r\n|\r|\n/;
const CHECKBOX = /^[ \t]*[-*+][ \t]+\[[ xX]\][ \t]*/;
const MARKERS = /[ \t]*(?:(?:📅|👁️|👁|✅)[ \t]*\d{4}-\d{2}-\d{2}|☀️)/gu;
const IMAGE = /!\[[^\]]*\]\([^)]*\)/g;

// Up to `maxLines` lines; `imageLabel` stands for each image.
export function noteExcerpt(content: string, maxLines: number, imageLabel: string): string {
  let lines = content.split(LINE_BREAK);
  if (lines[0]?.trimEnd() === '---') {
    const end = lines.findIndex((l, i) => i > 0 && l.trimEnd() === '---');
    if (end > 0) lines = lines.slice(end + 1);
  }
  const kept: string[] = [];
  for (const raw of lines) {
    if (kept.length >= maxLines) break;
    const line = raw.replace(CHECKBOX, '').replace(MARKERS, '').replace(IMAGE, imageLabel).trimEnd();
    if (kept.length > 0 || line !== '') kept.push(line);
  }
  return kept.join('\n').trimEnd();
}
