// Temporary vaults for the end-to-end tests and the program started in one.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { E2E_OUT, WAIT, launch } from './support.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const appSettings = () => join(process.env.XDG_DATA_HOME ?? '', 'com.harrowfen.Nimbra-Prod', 'app-settings.json');

// A folder holding `files` (path → text).
export function makeVault(files) {
  const root = mkdtempSync(join(tmpdir(), 'nimbra-e2e-vault-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

// Polls `fn` until it answers something truthy, which it returns.
export async function until_(fn, ms, what) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

export async function shot(driver, name) {
  mkdirSync(E2E_OUT, { recursive: true });
  writeFileSync(join(E2E_OUT, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

// Starts the program with `root` as the last vault, so the page opens it the
// way it does at every start (the shell counts the last vault as a folder the
// user chose; a path the page names by itself is refused).
export async function startInVault(root, env = {}) {
  mkdirSync(join(appSettings(), '..'), { recursive: true });
  writeFileSync(appSettings(), JSON.stringify({ last_vault: root }));
  return launch({ env, ready: workingPage });
}

// Waits until the working page of an opened vault shows and its start has
// run (the loading overlay can show up a moment after the shell).
export async function workingPage(driver) {
  await driver.wait(until.elementLocated(By.css('.shell')), WAIT.start, 'the app shell never showed');
  await driver.wait(until.elementLocated(By.css('.shell[aria-busy="false"] [role="tab"]')), WAIT.start, 'the working page never showed');
}

let failures = 0;

export async function withVault(root, body, env = {}) {
  const driver = await startInVault(root, env);
  try {
    await body(driver);
  } catch (e) {
    // What the window showed when the flow failed.
    await shot(driver, `failed-${++failures}-${process.pid}`).catch(() => {});
    throw e;
  } finally {
    await driver.quit().catch(() => {});
  }
}

// Runs `body` (driver, root) in the program started in a new vault of `files`,
// which is removed afterwards.
export async function inNewVault(files, body, env = {}) {
  const root = makeVault(files);
  try {
    await withVault(root, (driver) => body(driver, root), env);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}
