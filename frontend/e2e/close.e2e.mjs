// Closing the window: the page may take the close request over and close the
// window itself; without an answer the window closes after a few seconds, and
// a page that does not listen lets it close at once.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { programRunning, startProgram } from './support.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));

// Sends the window manager's close request to the window "Nimbra".
const requestClose = () => assert.equal(spawnSync('python3', [helper, 'close', 'Nimbra']).status, 0, 'no window to close');
const windowExists = () => spawnSync('python3', [helper, 'check', 'Nimbra']).status === 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitUntilGone(ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (!windowExists()) return true;
    await sleep(200);
  }
  return false;
}

async function withProgram(body) {
  const driver = await startProgram();
  try {
    await driver.executeScript('return 1'); // the page is up
    await body(driver);
  } finally {
    await driver.quit().catch(() => {});
  }
}

test('the page takes the close request over and closes the window itself', async () => {
  await withProgram(async (driver) => {
    await driver.executeScript(`
      window.__closeAsked = 0;
      window.nbBridge.listen('window:close-requested', () => { window.__closeAsked++; });`);
    requestClose();
    const end = Date.now() + 30000;
    while (Date.now() < end && (await driver.executeScript('return window.__closeAsked')) === 0) await sleep(100);
    assert.equal(await driver.executeScript('return window.__closeAsked'), 1);
    assert.ok(windowExists(), 'the window stays while the page handles the request');
    // Destroy after the script has answered, so the driver is not left
    // waiting for a result from a window that is gone.
    await driver.executeScript(`setTimeout(() => window.nbBridge.shell('window:destroy'), 100)`);
    assert.ok(await waitUntilGone(30000), 'the window closes when the page says so');
  });
});

test('the window closes anyway when the page does not answer', async () => {
  await withProgram(async (driver) => {
    await driver.executeScript(`window.nbBridge.listen('window:close-requested', () => {});`);
    requestClose();
    await sleep(2000);
    assert.ok(windowExists(), 'the page gets a few seconds');
    assert.ok(await waitUntilGone(30000), 'the window closes without an answer');
  });
});

test('quitting while a folder dialog waits ends the program', async () => {
  const driver = await startProgram();
  try {
    const running = () => programRunning(driver);
    assert.ok(running(), 'the program runs');
    await driver.executeScript(`window.nbBridge.invoke('pick_vault_dir').catch(() => {})`);
    const dialog = () => spawnSync('python3', [helper, 'check', 'Vault-Ordner wählen']).status === 0;
    const end = Date.now() + 30000;
    while (Date.now() < end && !dialog()) await sleep(100);
    assert.ok(dialog(), 'the folder dialog is shown');
    await driver.executeScript(`setTimeout(() => window.nbBridge.shell('process:exit', { code: 0 }), 100)`);
    const exitBy = Date.now() + 30000;
    while (Date.now() < exitBy && running()) await sleep(100);
    assert.ok(!running(), 'the program ends instead of waiting for the dialog');
    assert.ok(!dialog() && !windowExists(), 'the window and the dialog are gone');
  } finally {
    await driver.quit().catch(() => {});
  }
});

test('a page that does not listen lets the window close at once', async () => {
  await withProgram(async () => {
    requestClose();
    // Well before the few seconds an unanswered request waits.
    assert.ok(await waitUntilGone(5000));
  });
});
