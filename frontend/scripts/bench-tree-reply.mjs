// What the page spends on the vault tree's reply: its size, the bridge's JSON
// parse and the tree built from it, for a generated vault laid out like a
// real one (projects and areas with their notes, an archive by year).
// Prints figures; asserts nothing.
//
//   node scripts/bench-tree-reply.mjs [notes]     (default 38000)
//
// The page's modules are compiled with the project's TypeScript into a
// temporary folder first, so this runs on plain Node, without Vitest.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const notes = Number(process.argv[2] ?? 38000);
const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(join(tmpdir(), 'nimbra-bench-tree-'));

try {
  execFileSync(
    join(frontend, 'node_modules/.bin/tsc'),
    [
      '--outDir',
      out,
      '--target',
      'ES2022',
      '--module',
      'ES2022',
      '--moduleResolution',
      'bundler',
      '--skipLibCheck',
      join(frontend, 'src/lib/json.ts'),
      join(frontend, 'src/lib/api/treeReply.ts'),
    ],
    { stdio: 'inherit' },
  );
  // tsc keeps the imports as written, without the ".js" Node needs.
  const { readFileSync, writeFileSync, readdirSync, statSync } = await import('node:fs');
  const fix = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) fix(p);
      else if (p.endsWith('.js'))
        writeFileSync(
          p,
          readFileSync(p, 'utf8').replace(/from '(\.[^']*)'/g, (m, s) => (s.endsWith('.js') ? m : `from '${s}.js'`)),
        );
    }
  };
  fix(out);
  const find = (dir, file) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) {
        const hit = find(p, file);
        if (hit) return hit;
      } else if (p.endsWith(file)) return p;
    }
    return null;
  };
  const { parse } = await import(pathToFileURL(find(out, 'json.js')).href);
  const { treeFromReply } = await import(pathToFileURL(find(out, join('api', 'treeReply.js'))).href);

  const text = replyText(notes);
  console.log(`tree reply of ${notes} notes: ${(text.length / 1e6).toFixed(2)} MB of JSON`);
  const time = (what, f) => {
    f();
    const t = [];
    for (let i = 0; i < 7; ++i) {
      const a = performance.now();
      f();
      t.push(performance.now() - a);
    }
    t.sort((x, y) => x - y);
    console.log(`  ${what.padEnd(40)} median ${t[3].toFixed(1)} ms   max ${t[6].toFixed(1)} ms`);
  };
  time('JSON.parse (reference)', () => JSON.parse(text));
  time('bridge parse (json.ts)', () => parse(text));
  const envelope = parse(text);
  time('treeFromReply', () => treeFromReply(envelope.value));
  time('parse + treeFromReply', () => treeFromReply(parse(text).value));
} finally {
  rmSync(out, { recursive: true, force: true });
}

// The envelope the shell sends for `list_tree`, in the back end's key order.
function replyText(count) {
  const entries = [];
  const words = ['kalo', 'mine', 'rusa', 'tevo', 'brigan', 'derhol', 'zumpen', 'tamine'];
  const areas = Math.max(2, Math.floor((50 * count) / 10000));
  const projects = Math.max(3, Math.floor((300 * count) / 10000));
  const perFolder = Math.ceil(count / (areas + projects));
  let n = 0;
  const file = (folder, name) => ({
    kind: 'file',
    path: `${folder}/${name}`,
    name,
    markdown: true,
    size: 3000 + (n % 2000),
    modified: 1765000000 + n,
  });
  const dir = (path, name) => ({ kind: 'dir', path, name, modified: 1765000000 });
  const folder = (path) => {
    for (let k = 0; k < perFolder && n < count; ++k, ++n) entries.push(file(path, `Notiz-${n}_${words[n % words.length]}.md`));
  };
  entries.push(dir('01_Projekte', '01_Projekte'));
  for (let a = 0; a < areas; ++a) {
    entries.push(dir(`01_Projekte/Bereich${a}`, `Bereich${a}`));
    for (let p = a; p < projects; p += areas) {
      entries.push(dir(`01_Projekte/Bereich${a}/Projekt_${p}`, `Projekt_${p}`));
      folder(`01_Projekte/Bereich${a}/Projekt_${p}`);
    }
  }
  entries.push(dir('02_Bereiche', '02_Bereiche'));
  for (let a = 0; a < areas; ++a) {
    entries.push(dir(`02_Bereiche/Bereich${a}`, `Bereich${a}`));
    folder(`02_Bereiche/Bereich${a}`);
  }
  const root = { kind: 'dir', path: '', name: 'Vault', modified: 1765000000, entries };
  return JSON.stringify({ ok: true, value: root });
}
