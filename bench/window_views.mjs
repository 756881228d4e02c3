// The page's views on a large vault, in the real window: each action of a user
// (a click in the sidebar, on a card, a key) is made by the driver's real input
// events, and its time is taken in the page from its own input event (the
// mousedown or keydown, seen first on the window in the capture phase) to the
// first animation frame that shows the change, once its layout is done. Every
// action runs `--runs` times, the actions taking turns, on generated vaults of
// each size of `--notes`; each action's first time, median and maximum are
// printed beside its goal with the machine's load, and the processor time the
// page and the program spent on it. Prints figures; asserts nothing. Run through
// bench/window_views.sh (bench/README.md tells more).
//
//   bench/window_views.sh [--notes 5000,50000] [--runs 5] [--vaults DIR] [--only a,b]
//   With --vaults the vaults are kept in DIR/<notes> and used again by later
//   runs (the index is built anew at every run: the program's data folder is
//   new). --only names the actions to run (their keys below).

import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key } from '../frontend/node_modules/selenium-webdriver/index.js';
import { launch } from '../frontend/e2e/support.mjs';
import { shot, until_, workingPage } from '../frontend/e2e/vaults.mjs';
import { fmt, indexFirst, loadAverage, median, openAtStart, option, prepareVault, programPids, sleep, stat } from './window_support.mjs';

const sizes = option('--notes', '5000,50000').split(',').map(Number);
const runs = Number(option('--runs', 5));
const only = option('--only', null)?.split(',') ?? null;
// The shape of the vaults: 200 projects in 8 areas at every size, and about
// 1.2 tasks a note (7,000 at 5,000 notes, 60,000 at 50,000).
const SHAPE = { projects: 200, areas: 8, referenceTaskShare: 0.3, referenceTasksMax: 5 };
// The palette searches after this pause in typing (the goal is this plus 100 ms).
const PALETTE_DEBOUNCE_MS = 130;
// The page at rest before an action: the view before it drawn, its reloads run.
const SETTLE_MS = 700;
// An action that shows nothing within this time counts as failed.
const SHOWN_WITHIN_MS = 30000;
const CONTEXT = 'computer';

// ---- in the page ----

// The probe: armed with the name of a check and its argument, it takes the
// time of every input event of the armed kind (the last one counts, so that a
// query typed key by key is timed from its last key) and then looks at every
// animation frame whether the change shows; once it does, the time is taken
// again when that frame's style and layout are done. `snapshot` keeps what a check compares
// against at the input event (for changes of something already shown).
const INSTALL_PROBE = `
  if (window.__nbProbe) return;
  const q = (css) => document.querySelector(css);
  const qa = (css) => [...document.querySelectorAll(css)];
  const count = (text, ch) => text.split(ch).length - 1;
  const checks = {
    // A context list with its title and its first rows (or its empty state).
    context: { shown: (tag) => q('[data-view="context"] .task-list-view h1')?.textContent === '#' + tag &&
                 (qa('[data-view="context"] li.task-row').length > 0 || !!q('[data-view="context"] .empty-card')) },
    board: { shown: () => qa('[data-view="projects-active"] .column .card').length > 0 },
    explorer: { shown: (root) => qa('[data-view="para-explorer"][data-root="' + root + '"] .rows .row').length > 0 },
    project: { shown: (folder) => !!q('[data-view="project"][data-folder="' + CSS.escape(folder) + '"] .tile.editor .cm-content') },
    today: { shown: () => qa('[data-view="today"] li.task-row').length > 0 || !!q('[data-view="today"] .empty-card') },
    inbox: { shown: () => qa('[data-view="inbox"] li.task-row').length > 0 || !!q('[data-view="inbox"] .empty-card') },
    // Note hits of the whole query, other than those shown before its last key.
    palette: {
      snapshot: () => qa('.palette .hit .snippet').map((s) => s.textContent).join('|'),
      shown: (query, before) => {
        if (q('.palette input')?.value !== query) return false;
        const now = qa('.palette .hit .snippet').map((s) => s.textContent).join('|');
        return now !== '' && now !== before;
      },
    },
    paletteOpen: { shown: () => document.activeElement === q('.palette input') },
    tick: {
      snapshot: (key) => q('li.task-row[data-key="' + CSS.escape(key) + '"] .check')?.getAttribute('aria-checked'),
      shown: (key, before) => {
        const now = q('li.task-row[data-key="' + CSS.escape(key) + '"] .check')?.getAttribute('aria-checked');
        return now != null && now !== before;
      },
    },
    capture: { shown: (text) => qa('[data-view="inbox"] li.task-row .text').some((b) => b.textContent === text) },
    editorKey: {
      snapshot: () => count(q('[data-view="project"] .cm-content')?.textContent ?? '', 'q'),
      shown: (_, before) => count(q('[data-view="project"] .cm-content')?.textContent ?? '', 'q') > before,
    },
  };
  const probe = { armed: null };
  // The frame that shows the change is timed twice: at its animation frame
  // callback, and once its style and layout are done (a resize observer
  // observing anew reports in the same rendering, after the layout).
  const look = () => {
    const p = probe.armed;
    if (!p || p.frameAt !== null) return;
    if (checks[p.check].shown(p.arg, p.before)) {
      p.frameAt = performance.now();
      const observer = new ResizeObserver(() => {
        observer.disconnect();
        p.drawnAt = performance.now();
      });
      observer.observe(document.documentElement);
    } else requestAnimationFrame(look);
  };
  const onInput = (e) => {
    const p = probe.armed;
    if (!p || p.event !== e.type || p.frameAt !== null) return;
    p.inputAt = performance.now();
    p.inputs++;
    p.before = checks[p.check].snapshot?.(p.arg);
    if (p.inputs === 1) requestAnimationFrame(look);
  };
  window.addEventListener('mousedown', onInput, true);
  window.addEventListener('keydown', onInput, true);
  probe.arm = (check, arg, event) => {
    probe.armed = { check, arg, event, inputs: 0, inputAt: null, before: undefined, frameAt: null, drawnAt: null };
  };
  window.__nbProbe = probe;`;

// The page keeps its bridge calls under the driver (lib/startTrace.ts); the
// list is emptied at each arming, so that it holds the action's own calls.
const ARM = 'window.__nbProbe.arm(arguments[0], arguments[1], arguments[2]); if (window.__nbStartTrace) window.__nbStartTrace.calls.length = 0;';
// Waits for the armed probe's result: ms from the input event to the drawn frame.
const RESULT = `
  const [limit] = arguments;
  const done = arguments[arguments.length - 1];
  const end = performance.now() + limit;
  const wait = () => {
    const p = window.__nbProbe.armed;
    if (p.drawnAt !== null) {
      // The bridge calls sent from the input to the drawn frame, their
      // replies' length and the time their parses took.
      const calls = (window.__nbStartTrace?.calls ?? []).filter((c) => c.start >= p.inputAt && c.start <= p.drawnAt);
      const bridge = { calls: calls.length, chars: calls.reduce((n, c) => n + c.replyChars, 0), parseMs: calls.reduce((n, c) => n + c.parseMs, 0) };
      done({ ms: p.drawnAt - p.inputAt, frameMs: p.frameAt - p.inputAt, inputs: p.inputs, bridge });
    }
    else if (performance.now() > end) done({ ms: null, inputs: p.inputs });
    else setTimeout(wait, 20);
  };
  wait();`;

// ---- processor time ----

// Milliseconds a thread has run on a processor (its schedstat, in ns): on a
// busy machine the page's own work, apart from its waits for a processor.
function threadMs(pid, tid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
  } catch {
    return 0;
  }
}
const threadsMs = (pid) => readdirSync(`/proc/${pid}/task`).reduce((n, tid) => n + threadMs(pid, tid), 0);

// The processor time so far of the page's thread (the web process's main
// thread: script, style, layout), the web process's other threads (painting)
// and the program (the back end and the window).
function processorMs() {
  const { program, engine } = programPids();
  const web = engine.find((pid) => stat(pid).comm.startsWith('WebKitWebProc'));
  const page = web ? threadMs(web, web) : 0;
  return { page, painting: web ? threadsMs(web) - page : 0, program: threadsMs(program) };
}

// ---- the actions ----

const sidebarRow = (label) => By.xpath(`//nav[contains(@class, 'sidebar')]//button[contains(@class, 'sb-row')][.//*[text()='${label}']]`);
const sectionTitle = (label) => By.xpath(`//nav[contains(@class, 'sidebar')]//div[contains(@class, 'section-head')]/button[contains(@class, 'title')][text()='${label}']`);

// Waits until `css` matches a shown element in the page.
async function shown(driver, css, what) {
  await until_(
    () => driver.executeScript('const el = document.querySelector(arguments[0]); return !!el && el.getClientRects().length > 0;', css).catch(() => false),
    SHOWN_WITHIN_MS,
    what,
  );
}

async function click(driver, locator, what) {
  const el = await driver.wait(async () => (await driver.findElements(locator))[0], SHOWN_WITHIN_MS, what);
  await el.click();
}

// Arms the probe, makes the input, and answers the timing (ms null: not shown).
// The processor time is taken from before the input to after the result,
// so it holds the driver's few commands too (about the same in every run).
async function timed(driver, check, arg, event, input) {
  await driver.executeScript(ARM, check, arg, event);
  const before = processorMs();
  await input();
  const result = await driver.executeAsyncScript(RESULT, SHOWN_WITHIN_MS);
  const after = processorMs();
  return { ...result, cpu: { page: after.page - before.page, painting: after.painting - before.painting, program: after.program - before.program } };
}

const goToday = async (driver) => {
  await click(driver, sidebarRow('Today'), 'the Today row');
  await shown(driver, '[data-view="today"] li.task-row, [data-view="today"] .empty-card', 'the Today list');
};
const goBoard = async (driver) => {
  await click(driver, sidebarRow('Active'), 'the Active row');
  await shown(driver, '[data-view="projects-active"] .card', 'the board');
};
const goInbox = async (driver) => {
  await click(driver, sidebarRow('Inbox'), 'the Inbox row');
  await shown(driver, '[data-view="inbox"] li.task-row', 'the Inbox list');
};

// Clicks the board's card of `folder`, scrolled into the view; cards grow as
// their tasks arrive, so a card that moved from under the click is tried again.
// `timedClick` makes the click (the timed input, when it is one).
async function clickCard(driver, folder, timedClick = (el) => el.click()) {
  for (let attempt = 1; ; attempt++) {
    const el = await driver.wait(
      () => driver.executeScript(`return [...document.querySelectorAll('[data-view="projects-active"] .card')].find((c) => c.dataset.folder === arguments[0]) ?? null`, folder),
      SHOWN_WITHIN_MS,
      `the card of ${folder}`,
    );
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', el);
    await sleep(100);
    try {
      return await timedClick(el);
    } catch (e) {
      if (attempt === 5 || e.name !== 'ElementNotInteractableError') throw e;
    }
  }
}

let captures = 0;
let editorKeys = 0;

// Each action: its key, its label, its goal in ms, what prepares it (not
// timed) and the timed input.
function actions(vault) {
  return [
    {
      key: 'context',
      label: `a context in the sidebar → its list (#${CONTEXT})`,
      goal: 100,
      prepare: goToday,
      run: (d) => timed(d, 'context', CONTEXT, 'mousedown', () => click(d, sidebarRow(CONTEXT), 'the context row')),
    },
    {
      key: 'board',
      label: '"Active" → the projects board',
      goal: 100,
      prepare: goToday,
      run: (d) => timed(d, 'board', null, 'mousedown', () => click(d, sidebarRow('Active'), 'the Active row')),
    },
    {
      key: 'explorer',
      label: '"References" → the explorer',
      goal: 100,
      prepare: goToday,
      run: (d) => timed(d, 'explorer', 'resources', 'mousedown', () => click(d, sectionTitle('References'), 'the References title')),
    },
    {
      key: 'project',
      label: 'a project card → the project view with its editor',
      goal: 100,
      prepare: goBoard,
      run: (d) => clickCard(d, vault.project, (el) => timed(d, 'project', vault.project, 'mousedown', () => el.click())),
    },
    {
      key: 'today',
      label: '"Today" → its list',
      goal: 100,
      prepare: goInbox,
      run: (d) => timed(d, 'today', null, 'mousedown', () => click(d, sidebarRow('Today'), 'the Today row')),
    },
    {
      key: 'inbox',
      label: '"Inbox" → its list',
      goal: 100,
      prepare: goToday,
      run: (d) => timed(d, 'inbox', null, 'mousedown', () => click(d, sidebarRow('Inbox'), 'the Inbox row')),
    },
    {
      key: 'palette',
      label: "the palette's last key → note hits",
      goal: PALETTE_DEBOUNCE_MS + 100,
      prepare: async (d) => {
        await closePalette(d);
        await openPalette(d);
        await shown(d, '.palette input', 'the palette');
      },
      run: async (d) => {
        const input = await d.findElement(By.css('.palette input'));
        const r = await timed(d, 'palette', vault.query, 'keydown', () => input.sendKeys(vault.query));
        await closePalette(d);
        return r;
      },
    },
    {
      key: 'paletteOpen',
      label: 'opening the palette',
      goal: 100,
      prepare: closePalette,
      run: async (d) => {
        const r = await timed(d, 'paletteOpen', null, 'keydown', () => openPalette(d));
        await closePalette(d);
        return r;
      },
    },
    {
      key: 'tick',
      label: 'ticking a task in the Inbox',
      goal: 100,
      prepare: goInbox,
      run: async (d) => {
        // The same task, ticked and unticked by turns.
        const key = await d.executeScript(`return document.querySelector('[data-view="inbox"] li.task-row')?.dataset.key`);
        const check = await d.findElement(By.css(`[data-view="inbox"] li.task-row[data-key="${key}"] .check`));
        return timed(d, 'tick', key, 'mousedown', () => check.click());
      },
    },
    {
      key: 'capture',
      label: 'capture in the Inbox (Enter → the row)',
      goal: 100,
      prepare: goInbox,
      run: async (d) => {
        const text = `Bench capture ${++captures}`;
        const input = await d.findElement(By.css('[data-view="inbox"] .top-capture input'));
        await input.sendKeys(text);
        return timed(d, 'capture', text, 'keydown', () => input.sendKeys(Key.ENTER));
      },
    },
    {
      key: 'editorKey',
      label: 'a key in the editor of a project',
      goal: 100,
      prepare: async (d) => {
        await goBoard(d);
        await clickCard(d, vault.project);
        await shown(d, '[data-view="project"] .tile.editor .cm-content', 'the project editor');
      },
      run: async (d) => {
        const area = await d.findElement(By.css('[data-view="project"] .tile.editor .cm-content'));
        await area.click();
        await area.sendKeys(Key.chord(Key.CONTROL, Key.END));
        editorKeys++;
        return timed(d, 'editorKey', null, 'keydown', () => area.sendKeys('q'));
      },
    },
  ].filter((a) => !only || only.includes(a.key));
}

const openPalette = (d) => d.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, 'k'));

async function closePalette(d) {
  if ((await d.findElements(By.css('.palette'))).length === 0) return;
  await d.findElement(By.css('.palette input')).sendKeys(Key.ESCAPE);
  await until_(async () => (await d.findElements(By.css('.palette'))).length === 0, SHOWN_WITHIN_MS, 'the palette closed');
}

// What the actions use of the vault: a project in the middle of the board and
// a word of the reference notes that the palette finds.
function vaultFacts(root) {
  const areasRoot = join(root, '01_Projekte');
  const areas = readdirSync(areasRoot).sort();
  const area = areas[Math.floor(areas.length / 2)];
  const projects = readdirSync(join(areasRoot, area)).sort();
  const project = `01_Projekte/${area}/${projects[Math.floor(projects.length / 2)]}`;
  const topics = readdirSync(join(root, '03_Referenzen')).sort();
  const folder = join(root, '03_Referenzen', topics[0]);
  const note = readFileSync(join(folder, readdirSync(folder).sort()[0]), 'utf8');
  const words = note.toLowerCase().split(/[^a-z]+/).filter((w) => w.length >= 7);
  return { project, query: words[0] ?? 'kalomi' };
}

// Opens a project once and expands the sidebar again, as a user who keeps it
// open does: the page then leaves the sidebar open on every project. (A vault
// used again may start with the sidebar collapsed, as a run left it.)
async function keepSidebarOpen(driver, vault) {
  await expandSidebar(driver);
  await goBoard(driver);
  await clickCard(driver, vault.project);
  await shown(driver, '[data-view="project"]', 'the project view');
  await expandSidebar(driver);
}

async function expandSidebar(driver) {
  if ((await driver.findElements(By.css('nav.sidebar'))).length > 0) return;
  await click(driver, By.css('.rail .expand'), 'the expand button of the rail');
  await shown(driver, 'nav.sidebar', 'the sidebar');
}

async function measureSize(notes, base) {
  const root = join(base, String(notes));
  prepareVault(root, notes, SHAPE, `window views (${notes} notes)`);
  const first = await indexFirst(root);
  console.log(`  first start (index built): ${first.seconds.toFixed(1)} s`);
  const vault = vaultFacts(root);

  openAtStart(root);
  const driver = await launch({ ready: workingPage });
  const list = actions(vault);
  const times = Object.fromEntries(list.map((a) => [a.key, []]));
  const cpus = Object.fromEntries(list.map((a) => [a.key, []]));
  const bridges = Object.fromEntries(list.map((a) => [a.key, []]));
  const loads = [loadAverage()];
  try {
    await driver.manage().setTimeouts({ script: SHOWN_WITHIN_MS * 2 });
    // The rest of the start (rescan, counters) runs on; then the page rests,
    // and the start's sampler of frame gaps (lib/startTrace.ts), which asks
    // for every frame for its first 30 s, has ended: the actions are timed
    // in frames drawn only when something changed.
    await sleep(3000);
    await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; setTimeout(done, Math.max(0, 31000 - performance.now()));');
    await driver.executeScript(INSTALL_PROBE);
    await keepSidebarOpen(driver, vault);
    for (let k = 0; k < runs; k++) {
      for (const a of list) {
        await a.prepare(driver).catch(async (e) => {
          console.log(`    ${a.key}: its preparation failed: ${e.message ?? e}`);
          await shot(driver, `bench-views-${notes}-${a.key}-${k + 1}-prepare`).catch(() => {});
        });
        await sleep(SETTLE_MS);
        let r;
        try {
          r = await a.run(driver);
        } catch (e) {
          // A failed action counts as not shown; the window is kept as a picture.
          console.log(`    ${a.key} failed: ${e.message ?? e}`);
          await shot(driver, `bench-views-${notes}-${a.key}-${k + 1}`).catch(() => {});
          r = { ms: null };
        }
        if (process.env.BENCH_VERBOSE) console.log(`    ${a.key}: ${r.ms === null ? `not shown (${r.inputs} inputs)` : `${r.ms.toFixed(0)} ms (frame at ${r.frameMs.toFixed(0)}, ${r.inputs} inputs)`}`);
        times[a.key].push(r.ms);
        if (r.cpu) cpus[a.key].push(r.cpu);
        if (r.bridge) bridges[a.key].push(r.bridge);
        await sleep(SETTLE_MS);
      }
      loads.push(loadAverage());
      console.log(`  round ${k + 1}: ${list.map((a) => `${a.key} ${times[a.key][k] === null ? 'not shown' : times[a.key][k].toFixed(0)}`).join(', ')}`);
    }
  } finally {
    await driver.quit().catch(() => {});
  }
  return { notes, list, times, cpus, bridges, loads };
}

function report({ notes, list, times, cpus, bridges, loads }) {
  console.log(`\n  ${notes} notes, ${runs} runs each, load average ${loads[0]} at the start, ${loads.at(-1)} at the end`);
  console.log(
    `  ${'action'.padEnd(54)}   first  median     max   goal              processor ms (median): page, painting, program` +
      '   bridge (median): calls, reply kB, parse ms',
  );
  for (const a of list) {
    const xs = times[a.key].filter((x) => x !== null);
    const failed = times[a.key].length - xs.length;
    if (xs.length === 0) {
      console.log(`  ${a.label.padEnd(54)} never shown`);
      continue;
    }
    const med = median(xs);
    const max = Math.max(...xs);
    const first = times[a.key][0];
    const verdict = max <= a.goal ? 'held' : med <= a.goal ? 'median held' : 'NOT held';
    console.log(
      `  ${a.label.padEnd(54)} ${first === null ? '      -' : fmt(first)} ${fmt(med)} ${fmt(max)}  ≤ ${String(a.goal).padStart(3)} ms  ${verdict}` +
        `  ${''.padEnd(Math.max(0, 11 - verdict.length))}${['page', 'painting', 'program'].map((k) => fmt(median(cpus[a.key].map((c) => c[k])))).join('')}` +
        (bridges[a.key].length
          ? `   ${fmt(median(bridges[a.key].map((b) => b.calls)))}${fmt(median(bridges[a.key].map((b) => b.chars / 1000)))}${fmt(median(bridges[a.key].map((b) => b.parseMs)), 1)}`
          : '') +
        (failed ? `  (${failed} not shown)` : ''),
    );
  }
}

async function main() {
  const given = option('--vaults', null);
  const base = given ?? mkdtempSync(join(tmpdir(), 'nimbra-bench-views-'));
  const results = [];
  try {
    for (const notes of sizes) results.push(await measureSize(notes, base));
  } finally {
    if (!given) rmSync(base, { recursive: true, force: true });
  }
  for (const r of results) report(r);
}

await main();
