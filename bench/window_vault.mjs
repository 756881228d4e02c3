// Writes a large vault in the PARA layout, the shape of a vault kept for
// years: an inbox and single actions, areas with their notes, projects with a
// main note and their tasks note ("<name>-Tasks.md"), a great many reference
// notes (prose, headings, wikilinks, now and then a task) and archived
// projects. Open tasks carry due dates from a week ago to months ahead, so
// Today shows a few hundred rows.
// The same note count, shape and day give the same files.
//
//   node bench/window_vault.mjs DEST [--notes N]     (N defaults to 50000)

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The shape of the vault: how many projects (by default one per hundred
// notes, at least 20) in how many areas, and which share of the reference
// notes carries a few tasks (1 to `referenceTasksMax`).
export const DEFAULT_SHAPE = { projects: null, areas: 24, referenceTaskShare: 0.08, referenceTasksMax: 3 };

// A small seeded generator (mulberry32), so runs are comparable.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pad = (n) => String(n).padStart(2, '0');
function isoDay(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const SYLLABLES = ['ka', 'lo', 'mi', 'ne', 'ru', 'sa', 'te', 'vo', 'bri', 'gan', 'der', 'hol', 'zum', 'pen', 'ta', 'us'];
const CONTEXTS = ['calls', 'computer', 'errands', 'home', 'office', 'agenda', 'waiting', 'read', 'Home', 'Office'];

export function writeVault(dest, notes = 50000, shape = {}) {
  const { projects: projectCount, areas: areaCount, referenceTaskShare, referenceTasksMax } = { ...DEFAULT_SHAPE, ...shape };
  const rnd = random(40);
  const int = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const vocab = Array.from({ length: 4000 }, () => Array.from({ length: int(2, 4) }, () => pick(SYLLABLES)).join(''));
  const words = (n) => Array.from({ length: n }, () => pick(vocab)).join(' ');
  const title = () => {
    const w = words(int(1, 3));
    return w[0].toUpperCase() + w.slice(1);
  };

  let tasks = 0;
  let dueOrOverdue = 0;
  // One task line: 60 % open; an open one is dated one time in three, from a
  // week ago to four months ahead, a done one has its completion date.
  const task = () => {
    tasks++;
    const done = rnd() < 0.4;
    let line = `- [${done ? 'x' : ' '}] ${title()} ${words(int(1, 5))}`;
    if (rnd() < 0.6) line += ` #${pick(CONTEXTS)}`;
    if (rnd() < 0.05) line += ` !${int(1, 3)}`;
    if (!done && rnd() < 0.33) {
      const due = int(-7, 120);
      if (due <= 0) dueOrOverdue++;
      line += ` 📅 ${isoDay(due)}`;
    } else if (!done && rnd() < 0.01) {
      dueOrOverdue++;
      line += ' ☀️';
    }
    if (done) line += ` ✅ ${isoDay(-int(0, 400))}`;
    return line;
  };
  const taskLines = (n) => Array.from({ length: n }, task).join('\n') + '\n';

  const names = [];
  const files = new Map();
  const add = (path, text) => {
    files.set(path, text);
    names.push(path.split('/').pop().replace(/\.md$/, ''));
  };
  // Prose of `kb` kilobytes with headings and a few wikilinks to earlier notes.
  const prose = (kb) => {
    let text = '';
    while (text.length < kb * 1024) {
      if (rnd() < 0.15) text += `\n## ${title()}\n\n`;
      let para = words(int(20, 60));
      if (names.length > 0 && rnd() < 0.4) para += ` [[${pick(names)}]]`;
      text += para + '.\n\n';
    }
    return text;
  };

  add('00_Inbox.md', `# Inbox\n\n${taskLines(25)}`);
  add('Single Actions.md', `# Single Actions\n\n${taskLines(60)}`);
  const areas = Array.from({ length: areaCount }, (_, i) => `${title()} ${i}`);
  const projects = [];
  for (let i = 0; i < (projectCount ?? Math.max(20, Math.round(notes / 100))); i++) {
    const area = areas[i % areas.length];
    const name = `${title()} ${i}`;
    const folder = `01_Projekte/${area}/${name}`;
    projects.push(folder);
    add(`${folder}/${name}.md`, `# ${name}\n\n## Outcome\n${words(15)}.\n\n## Notes\n${prose(1)}`);
    add(`${folder}/${name}-Tasks.md`, `# Tasks\n\n${taskLines(int(5, 25))}`);
  }
  for (const area of areas) add(`02_Bereiche/${area}/${area}.md`, `# ${area}\n\n${prose(2)}${taskLines(int(3, 10))}`);
  const topics = Array.from({ length: 60 }, (_, i) => `${title()} ${i}`);
  let i = 0;
  while (files.size < notes) {
    const r = rnd();
    const name = `${title()} ${i++}`;
    if (r < 0.1) {
      // Meeting and working notes inside projects, with a few actions.
      add(`${pick(projects)}/${name}.md`, `# ${name}\n\n${prose(int(1, 3))}${taskLines(int(1, 6))}`);
    } else if (r < 0.2) {
      add(`04_Archiv/${2018 + (i % 7)}/${name}.md`, `# ${name}\n\n${prose(int(1, 4))}`);
    } else {
      const tail = rnd() < referenceTaskShare ? `\n${taskLines(int(1, referenceTasksMax))}` : '';
      add(`03_Referenzen/${pick(topics)}/${name}.md`, `# ${name}\n\n${prose(int(1, 6))}${tail}`);
    }
  }
  let bytes = 0;
  for (const [path, text] of files) {
    mkdirSync(dirname(join(dest, path)), { recursive: true });
    writeFileSync(join(dest, path), text);
    bytes += Buffer.byteLength(text);
  }
  return { notes: files.size, tasks, dueOrOverdue, bytes };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const at = args.indexOf('--notes');
  const dest = args.find((a, k) => !a.startsWith('--') && args[k - 1] !== '--notes');
  if (!dest) {
    console.error('usage: node bench/window_vault.mjs DEST [--notes N]');
    process.exit(2);
  }
  const made = writeVault(dest, at >= 0 ? Number(args[at + 1]) : 50000);
  console.log(JSON.stringify(made));
}
