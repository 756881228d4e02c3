// The start of the real window on a large vault that is already indexed: the
// time from the program's start to the drawn Today list, the page's start
// calls as the page sees them, the longest stretch the page was held, and the
// peak resident memory of the program and of the web engine, each beside its
// target. Before each start of the program the engine's own minimal browser
// starts under the same driver and draws a static list; the program's start is
// given as a multiple of that bare start of the same run. Prints figures;
// asserts nothing. Run through bench/window_start.sh, which provides the
// display, the driver and the program's data folders.
//
//   bench/window_start.sh [--notes N] [--runs R] [--vault DIR]
//   N defaults to 50000, R to 3. With --vault an existing folder is used as it
//   is (a generated one is kept there for the next run when it did not exist).

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
// The driver's client of the page's packages (this folder has none of its own).
import { Builder } from '../frontend/node_modules/selenium-webdriver/index.js';
import { launch } from '../frontend/e2e/support.mjs';
import { workingPage } from '../frontend/e2e/vaults.mjs';
import { fmt, indexFirst, loadAverage, median, memory, option, prepareVault, programPids, sleep, stat, verdict } from './window_support.mjs';

const TARGET = { todayMs: 1000, bareRatio: 1.3, originToTodayMs: 400, heldMs: 100, rssMb: 250, engineMb: 300 };
// The web engine's minimal browser, the bare start's reference.
const MINI_BROWSER = process.env.MINI_BROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const notes = Number(option('--notes', 50000));
const runs = Number(option('--runs', 3));

// ---- the program's processes ----

// The boot's moment on the page's clock. The kernel's btime is whole seconds,
// which would put every start up to a second early; the uptime is counted on
// the same clock as a process's start ticks, to a hundredth of a second.
const bootEpochMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
// Clock ticks per second of /proc/<pid>/stat; Linux reports 100 on every common platform.
const TICKS = 100;
const startedAtMs = (pid) => bootEpochMs + (stat(pid).startTicks * 1000) / TICKS;
// The peak of the engine's web process, the one that runs the page.
const webProcessMb = (mem) => Math.max(0, ...mem.engine.filter((e) => e.comm.startsWith('WebKitWebProc')).map((e) => e.mb));

// ---- the page ----

// Waits, frame by frame in the page, until Today shows a row; answers the
// moment (epoch ms, the page's clock) and the number of rows.
const TODAY_DRAWN = `
  const done = arguments[arguments.length - 1];
  const look = () => {
    const rows = document.querySelectorAll('.today-view li.task-row').length;
    if (rows > 0) done({ at: performance.timeOrigin + performance.now(), rows });
    else requestAnimationFrame(look);
  };
  look();`;

const READ_TRACE = `
  const trace = window.__nbStartTrace ?? { calls: [], busy: [], held: [] };
  const marks = {};
  for (const m of performance.getEntriesByType('mark')) if (m.name.startsWith('nb:')) marks[m.name] = m.startTime;
  return { origin: performance.timeOrigin, marks, calls: trace.calls, busy: trace.busy, held: trace.held,
           longtask: (PerformanceObserver.supportedEntryTypes ?? []).includes('longtask') };`;

// The bare page: a static list of the same markup as Today's rows, no script.
const BARE_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head><body>
<ul class="today-view">${Array.from({ length: 20 }, (_, i) => `<li class="task-row">task ${i + 1}</li>`).join('')}</ul></body></html>`;

// The engine's minimal browser started by the same driver, told to open the
// bare page as soon as its session stands: its start to the first drawn row.
// The time includes the driver's session and one navigation command, which
// the program's start does not wait for (its page loads at once).
async function bareOnce(pageUrl) {
  const driver = await new Builder()
    .usingServer(process.env.WEBDRIVER_URL)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINI_BROWSER, args: ['--automation'] } })
    .build();
  try {
    const { program } = programPids('MiniBrowser');
    const started = startedAtMs(program);
    await driver.manage().setTimeouts({ script: 60000, pageLoad: 60000 });
    await driver.get(pageUrl);
    const drawn = await driver.executeAsyncScript(TODAY_DRAWN);
    const origin = await driver.executeScript('return performance.timeOrigin');
    return { drawnMs: drawn.at - started, originMs: origin - started, mem: memory('MiniBrowser') };
  } finally {
    await driver.quit().catch(() => {});
  }
}

async function startOnce() {
  let drawn = null;
  const driver = await launch({ ready: async (d) => (drawn = await d.executeAsyncScript(TODAY_DRAWN)) });
  try {
    const { program } = programPids();
    const started = startedAtMs(program);
    // The rest of the start (rescan, counters) runs on; then the page rests.
    await workingPage(driver);
    await sleep(3000);
    const trace = await driver.executeScript(READ_TRACE);
    return { todayMs: drawn.at - started, originMs: trace.origin - started, rows: drawn.rows, trace, mem: memory() };
  } finally {
    await driver.quit().catch(() => {});
  }
}

// ---- the run ----

async function main() {
  const given = option('--vault', null);
  const root = given ?? mkdtempSync(join(tmpdir(), 'nimbra-bench-window-'));
  try {
    prepareVault(root, notes, {}, 'window start');
    // The first start indexes the vault; its end is the end of the start.
    const first = await indexFirst(root);
    const firstMem = first.mem;
    console.log(`  first start (index built): ${first.seconds.toFixed(1)} s, peak RSS ${firstMem.programMb.toFixed(0)} MB (now ${firstMem.anonMb.toFixed(0)} MB own, ${firstMem.fileMb.toFixed(0)} MB mapped files)`);

    const bareDir = mkdtempSync(join(tmpdir(), 'nimbra-bench-bare-'));
    const barePath = join(bareDir, 'bare.html');
    writeFileSync(barePath, BARE_PAGE);
    const results = [];
    for (let k = 0; k < runs; k++) {
      const bare = await bareOnce(pathToFileURL(barePath).href);
      const r = await startOnce();
      r.bare = bare;
      results.push(r);
      const m = r.trace.marks;
      const mark = (name) => (m[name] === undefined ? '      -' : fmt(m[name]));
      console.log(`\n  start ${k + 1}: Today drawn ${r.todayMs.toFixed(0)} ms after the program started (${r.rows} rows)`);
      console.log(
        `    bare start (the engine's minimal browser, a static page): drawn ${bare.drawnMs.toFixed(0)} ms after its start ` +
          `(its page's origin at ${bare.originMs.toFixed(0)} ms); the program took ${(r.todayMs / bare.drawnMs).toFixed(2)}×; ` +
          `its web process ${webProcessMb(bare.mem).toFixed(0)} MB`,
      );
      console.log(`    page marks (ms since the page's origin, ${r.originMs.toFixed(0)} ms after the program started):`);
      for (const name of Object.keys(m).sort((a, b) => m[a] - m[b])) console.log(`      ${name.padEnd(18)} ${mark(name)}`);
      console.log('    start calls (wait = send to reply text, parse = the page reading it):');
      for (const c of r.trace.calls.filter((c) => c.start < (m['nb:today-drawn'] ?? 0) + 5000)) {
        console.log(`      ${c.cmd.padEnd(34)} at ${fmt(c.start)}  wait ${fmt(c.waitMs, 1)} ms  parse ${fmt(c.parseMs, 1)} ms  ${c.replyChars} chars`);
      }
      const stretches = (list) => `${(list[0]?.ms ?? 0).toFixed(0)} ms at ${(list[0]?.start ?? 0).toFixed(0)}; the next: ${list.slice(1, 6).map((b) => `${b.ms.toFixed(0)} at ${b.start.toFixed(0)}`).join(', ')}`;
      console.log(`    longest stretch the page's thread was held ${stretches(r.trace.held)}`);
      console.log(`    longest frame gap (the thread held or the engine still drawing) ${stretches(r.trace.busy)}`);
      console.log(`    peak RSS: program ${r.mem.programMb.toFixed(0)} MB (now ${r.mem.anonMb.toFixed(0)} MB own, ${r.mem.fileMb.toFixed(0)} MB mapped files); web engine ${r.mem.engine.map((e) => `${e.comm} ${e.mb.toFixed(0)} MB`).join(', ')}`);
      r.held = r.trace.held[0]?.ms ?? 0;
      r.frameGap = r.trace.busy[0]?.ms ?? 0;
    }

    rmSync(bareDir, { recursive: true, force: true });
    const today = median(results.map((r) => r.todayMs));
    const bare = median(results.map((r) => r.bare.drawnMs));
    const ratio = median(results.map((r) => r.todayMs / r.bare.drawnMs));
    const originToToday = median(results.map((r) => r.trace.marks['nb:today-drawn'] ?? Infinity));
    const engineMb = Math.max(...results.map((r) => webProcessMb(r.mem)), webProcessMb(firstMem));
    const held = Math.max(...results.map((r) => r.held));
    const frameGap = Math.max(...results.map((r) => r.frameGap));
    const longestCall = Math.max(...results.flatMap((r) => r.trace.calls.map((c) => c.parseMs)));
    const rss = Math.max(...results.map((r) => r.mem.programMb), firstMem.programMb);
    const load = loadAverage();
    console.log(`\n  ${notes} notes, ${runs} starts, load average ${load} (long-task entries ${results[0].trace.longtask ? 'available' : 'not available; late timers and frame gaps measured'})`);
    console.log(`  ${'program start to Today drawn (median)'.padEnd(46)} ${fmt(today)} ms   target < ${TARGET.todayMs} ms   ${verdict(today, TARGET.todayMs)}`);
    console.log(`  ${'bare start to a static page drawn (median)'.padEnd(46)} ${fmt(bare)} ms   the reference`);
    console.log(`  ${'program start / bare start (median of runs)'.padEnd(46)} ${fmt(ratio, 2)} ×    target ≤ ${TARGET.bareRatio} ×    ${verdict(ratio, TARGET.bareRatio)}`);
    console.log(`  ${"page's origin to Today drawn (median)".padEnd(46)} ${fmt(originToToday)} ms   target ≤ ${TARGET.originToTodayMs} ms   ${verdict(originToToday, TARGET.originToTodayMs)}`);
    console.log(`  ${"longest stretch the page's thread was held (max)".padEnd(46)} ${fmt(held)} ms   target < ${TARGET.heldMs} ms   ${verdict(held, TARGET.heldMs)}`);
    console.log(`  ${'longest stretch without a frame (max)'.padEnd(46)} ${fmt(frameGap)} ms   the engine's drawing included`);
    console.log(`  ${'longest parse of a reply (max)'.padEnd(46)} ${fmt(longestCall)} ms`);
    console.log(`  ${'peak RSS of the program (max, first start too)'.padEnd(46)} ${fmt(rss)} MB   target < ${TARGET.rssMb} MB    ${verdict(rss, TARGET.rssMb)}`);
    console.log(`  ${"peak RSS of the engine's web process (max)".padEnd(46)} ${fmt(engineMb)} MB   target < ${TARGET.engineMb} MB    ${verdict(engineMb, TARGET.engineMb)}`);
  } finally {
    if (!given) rmSync(root, { recursive: true, force: true });
  }
}

await main();
