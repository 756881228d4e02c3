// What the window benchmarks share: their options, the program's processes
// and their memory under the driver, the generated vault and the first start
// that indexes it, and the figures' formatting. Run under bench/window_run.sh,
// which provides the display, the driver and the program's data folders.

import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { launch } from '../frontend/e2e/support.mjs';
import { appSettings, until_ } from '../frontend/e2e/vaults.mjs';
import { writeVault } from './window_vault.mjs';

export function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the program's processes ----

export const stat = (pid) => {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const close = text.lastIndexOf(')');
  const fields = text.slice(close + 2).split(' ');
  return { comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(fields[1]), startTicks: Number(fields[19]) };
};
function children(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (stat(name).ppid === pid) out.push(Number(name));
    } catch {
      // The process ended meanwhile.
    }
  }
  return out;
}
function descendants(pid) {
  const out = [];
  for (const c of children(pid)) out.push(c, ...descendants(c));
  return out;
}
// The program the driver started (the newest, also below a wrapper such as
// `perf record`), and the web engine's processes below it; `comm` names the
// program (`MiniBrowser` for the bare start).
export function programPids(comm = 'nimbra') {
  const program = descendants(Number(process.env.DRIVER_PID))
    .filter((pid) => stat(pid).comm === comm)
    .sort((a, b) => stat(b).startTicks - stat(a).startTicks)[0];
  if (!program) throw new Error(`${comm} is not running under the driver`);
  return { program, engine: descendants(program) };
}
function memoryKb(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}
export function memory(comm) {
  const { program, engine } = programPids(comm);
  const peak = memoryKb(program, 'VmHWM');
  const enginePeaks = engine.map((pid) => ({ comm: stat(pid).comm, kb: memoryKb(pid, 'VmHWM') }));
  return {
    programMb: peak / 1024,
    // What the program holds now: its own memory and the mapped files (the index).
    anonMb: memoryKb(program, 'RssAnon') / 1024,
    fileMb: memoryKb(program, 'RssFile') / 1024,
    engine: enginePeaks.map((e) => ({ comm: e.comm, mb: e.kb / 1024 })),
  };
}

// ---- the vault and its first index ----

// Writes a vault of `notes` notes of `shape` into `root` unless one is there.
export function prepareVault(root, notes, shape, label) {
  if (existsSync(join(root, '00_Inbox.md'))) {
    console.log(`${label}: the vault at ${root}`);
    return;
  }
  const t = Date.now();
  const made = writeVault(root, notes, shape);
  console.log(
    `${label}: generated ${made.notes} notes, ${made.tasks} tasks (${made.dueOrOverdue} due today or overdue), ` +
      `${(made.bytes / 1e6).toFixed(0)} MB in ${((Date.now() - t) / 1000).toFixed(1)} s at ${root}`,
  );
}

// Makes `root` the vault the program opens at its next starts.
export function openAtStart(root) {
  mkdirSync(dirname(appSettings()), { recursive: true });
  writeFileSync(appSettings(), JSON.stringify({ last_vault: root }));
}

// The first start in `root`, which indexes it: waits for the end of the
// index (the working page at rest) and answers its seconds and the memory
// the program held then.
export async function indexFirst(root) {
  const t = Date.now();
  openAtStart(root);
  const first = await launch();
  try {
    const rested = 'return !!document.querySelector(\'.shell[aria-busy="false"] [role="tab"]\')';
    await until_(() => first.executeScript(rested).catch(() => false), 30 * 60000, 'the end of the first index');
    return { seconds: (Date.now() - t) / 1000, mem: memory() };
  } finally {
    await first.quit().catch(() => {});
  }
}

// ---- figures ----

export const fmt = (x, d = 0) => x.toFixed(d).padStart(7);
export const verdict = (value, target) => (value <= target ? 'held' : 'NOT held');
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
