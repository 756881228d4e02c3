// The menu bar's own items reach the page as menu://… events; their keyboard
// shortcuts work, editing keys stay with the page, and relabelling the menu
// leaves exactly one menu behind.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { invoke, startProgram } from './support.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EVENTS = ['about', 'check-updates', 'settings', 'quit', 'vault-scan', 'vault-reveal', 'vault-stats', 'vault-switch', 'open-ki-chat'].map(
  (n) => `menu://${n}`,
);

let driver;

before(async () => {
  driver = await startProgram();
  await driver.executeScript(
    `window.__menuEvents = [];
     for (const name of arguments[0]) window.nbBridge.listen(name, (p) => window.__menuEvents.push([name, p]));`,
    EVENTS,
  );
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

// The events the page received for the key presses: waits for `expected` of
// them (under load they may take a while), then a little longer for extras.
async function eventsAfter(expected, ...keys) {
  await driver.executeScript('window.__menuEvents = []');
  press(...keys);
  const end = Date.now() + 5000;
  while (Date.now() < end && (await driver.executeScript('return window.__menuEvents.length')) < expected) {
    await sleep(100);
  }
  await sleep(300);
  return driver.executeScript('return window.__menuEvents');
}

test('shortcuts of the own items emit their events and nothing else', async () => {
  assert.deepEqual(await eventsAfter(4, 'Control_L+q', 'Control_L+r', 'Control_L+comma', 'Control_L+Shift_L+k', 'Control_L+c'), [
    ['menu://quit', null],
    ['menu://vault-scan', null],
    ['menu://settings', null],
    ['menu://open-ki-chat', null],
  ]);
  // Quit is an ordinary item: the page decides, the program goes on.
  assert.match(await driver.getTitle(), /^Nimbra/);
});

test('relabelling the menu keeps one menu with working shortcuts', async () => {
  assert.deepEqual(await invoke(driver, 'set_app_menu_locale', { labels: { quit: 'Beenden' } }), { ok: true, value: null });
  assert.deepEqual(await invoke(driver, 'set_app_menu_locale', { labels: {} }), { ok: true, value: null });
  assert.deepEqual(await eventsAfter(1, 'Control_L+q'), [['menu://quit', null]]);
  const bad = await invoke(driver, 'set_app_menu_locale', { labels: { quit: 5 } });
  assert.deepEqual(bad, {
    ok: false,
    error: 'invalid args `labels` for command `set_app_menu_locale`: invalid type: integer `5`, expected a string',
  });
});
