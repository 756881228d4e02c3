// Shared set-up of the end-to-end tests. scripts/e2e.sh provides the display,
// the driver and these variables:
//   NIMBRA_BIN     the program
//   WEBDRIVER_URL  the driver's address
//   E2E_OUT        folder for screenshots

import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { Builder, By, Key, until } from 'selenium-webdriver';

export const { NIMBRA_BIN, WEBDRIVER_URL, E2E_OUT = 'build/e2e' } = process.env;
export const APP_URL = 'nimbra://localhost/index.html';

// How long a flow waits, by what it waits for. The machine running the flows
// may be very busy, so each bound is far above what a quiet machine needs:
// `start` for the program, a page load and the working page; `dialog` for a
// dialog, a menu, a toast or a file the program writes.
export const WAIT = { start: 60000, dialog: 30000 };

// A process's state letter, parent and start time from /proc/<pid>/stat, or
// null when there is no such process.
function processStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The fields after the command name, which may hold blanks and parentheses.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]), start: fields[19] };
  } catch {
    return null;
  }
}

// The ids of the processes whose parent is the driver this run started
// (DRIVER_PID): the programs it runs for its sessions.
function driverChildren() {
  const driverPid = Number(process.env.DRIVER_PID);
  assert.ok(driverPid > 0, 'DRIVER_PID must be set');
  const children = new Set();
  for (const name of readdirSync('/proc')) {
    if (/^\d+$/.test(name) && processStat(name)?.ppid === driverPid) children.add(Number(name));
  }
  return children;
}

const programs = new WeakMap();

// The process id of the program that `launch` started for `driver`'s session.
export function programPid(driver) {
  const program = programs.get(driver);
  assert.ok(program, 'the program of this session is not known: one new child of the driver was expected');
  return program.pid;
}

// Whether that program still runs: not ended, not a zombie, and its id not
// taken by a later process.
export function programRunning(driver) {
  programPid(driver);
  const { pid, start } = programs.get(driver);
  const now = processStat(pid);
  return !!now && now.start === start && now.state !== 'Z' && now.state !== 'X';
}

// Starts the program under the driver with `--automation` and `args`, its
// environment extended by `env`, and waits until the page has installed its
// bridge and `ready` (given the driver) has resolved. A start that fails ends
// its session: a session left open makes every later start fail.
export async function launch({ args = [], env = {}, ready } = {}) {
  assert.ok(NIMBRA_BIN && WEBDRIVER_URL, 'NIMBRA_BIN and WEBDRIVER_URL must be set');
  const assignments = Object.entries(env).map(([name, value]) => `${name}=${value}`);
  // The driver starts the binary with its own environment; env(1) adds ours.
  const command = assignments.length
    ? { binary: '/usr/bin/env', args: [...assignments, NIMBRA_BIN, '--automation', ...args] }
    : { binary: NIMBRA_BIN, args: ['--automation', ...args] };
  // The driver starts one program per session; the new child is this one.
  const before = driverChildren();
  const driver = await new Builder()
    .usingServer(WEBDRIVER_URL)
    .withCapabilities({ browserName: 'nimbra', 'webkitgtk:browserOptions': command })
    .build();
  const started = [...driverChildren()].filter((pid) => !before.has(pid));
  if (started.length === 1) programs.set(driver, { pid: started[0], start: processStat(started[0])?.start });
  try {
    await driver.manage().setTimeouts({ script: WAIT.start, pageLoad: WAIT.start });
    // The session can begin before the page's module script has installed the
    // bridge; every test talks through it, so wait for it here.
    await driver.wait(() => driver.executeScript('return !!window.nbBridge').catch(() => false), WAIT.start, 'the page never installed its bridge');
    if (ready) await ready(driver);
    return driver;
  } catch (e) {
    await driver.quit().catch(() => {});
    throw e;
  }
}

// Starts the program with the extra arguments (see `launch`).
export const startProgram = (...args) => launch({ args });

// Runs `body` in the page; `done` (its first parameter) must be called with the result.
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (${body})(done, ...Array.from(arguments).slice(0, -1));`, ...args);
}

// A bridge call from the page, its outcome as {ok, value} or {ok, error}.
export function invoke(driver, cmd, args = {}) {
  return inPage(
    driver,
    `(done, cmd, args) => window.nbBridge.invoke(cmd, args).then(
        (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }))`,
    cmd,
    args,
  );
}

// How long the editor of a note just opened must stay the same element before
// `openNote` hands it out.
const EDITOR_SETTLED_MS = 1500;

// The first element matching `css` once it has stayed the same, shown element
// for EDITOR_SETTLED_MS: an element the page replaces after it first showed
// would be gone under the caller's click or keys.
function settledElement(driver, css) {
  return driver.wait(
    () =>
      driver.executeScript(
        `const [css, ms] = arguments;
         const el = document.querySelector(css);
         const shown = !!el && el.getClientRects().length > 0;
         if (!shown || window.__nbSettling?.el !== el) {
           window.__nbSettling = shown ? { el, since: performance.now() } : null;
           return null;
         }
         return performance.now() - window.__nbSettling.since >= ms ? el : null;`,
        css,
        EDITOR_SETTLED_MS,
      ),
    WAIT.dialog,
    `no settled ${css}`,
  );
}

// Opens a note through the command palette, as a user would: the hit that
// names the note's path is clicked, never whatever a partial query showed
// first. A hit drawn anew under the click, or a search that came too early, is
// tried again with a fresh palette. The editor comes back once it has settled.
export async function openNote(driver, query, path) {
  for (let attempt = 1; ; attempt++) {
    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, 'k'));
    const input = await driver.wait(until.elementLocated(By.css('.palette input')), WAIT.dialog);
    await input.sendKeys(query);
    try {
      const hit = await driver.wait(until.elementLocated(By.xpath(`//*[contains(@class, 'hit')][contains(., '${path}')]`)), WAIT.dialog / 3);
      await hit.click();
      const area = await settledElement(driver, `[data-note-path="${path}"] .cm-content`);
      await driver.wait(until.elementIsVisible(area), WAIT.dialog);
      return area;
    } catch (e) {
      if (attempt === 4) throw e;
      if ((await driver.findElements(By.css('.palette'))).length > 0) {
        await driver.findElement(By.css('.palette input')).sendKeys(Key.ESCAPE);
        await driver.wait(async () => (await driver.findElements(By.css('.palette'))).length === 0, WAIT.dialog);
      }
    }
  }
}

// Keys typed through the driver's key actions, where the focus is: each of
// `keys` in turn, or `key` with the modifiers `mods` held.
export const press = (driver, ...keys) => {
  const actions = driver.actions();
  for (const k of keys) actions.sendKeys(k);
  return actions.perform();
};
export const chord = (driver, mods, key) => {
  const actions = driver.actions();
  for (const m of mods) actions.keyDown(m);
  actions.sendKeys(key);
  for (const m of [...mods].reverse()) actions.keyUp(m);
  return actions.perform();
};
