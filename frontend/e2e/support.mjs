// Shared set-up of the end-to-end tests. scripts/e2e.sh provides the display,
// the driver and these variables:
//   NIMBRA_BIN     the program
//   WEBDRIVER_URL  the driver's address
//   E2E_OUT        folder for screenshots

import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';

export const { NIMBRA_BIN, WEBDRIVER_URL, E2E_OUT = 'build/e2e' } = process.env;
export const APP_URL = 'nimbra://localhost/index.html';

// Starts the program under the driver with `--automation` and the extra arguments.
export function startProgram(...args) {
  return startProgramWithEnv({}, ...args);
}

// The same with extra environment variables. The driver starts the program
// with its own environment, so a small script sets them and replaces itself
// with the program (the driver's process is the program's).
export async function startProgramWithEnv(env, ...args) {
  assert.ok(NIMBRA_BIN && WEBDRIVER_URL, 'NIMBRA_BIN and WEBDRIVER_URL must be set');
  let binary = NIMBRA_BIN;
  if (Object.keys(env).length > 0) {
    const quote = (v) => `'${String(v).replaceAll("'", `'\\''`)}'`;
    const lines = Object.entries(env).map(([k, v]) => `export ${k}=${quote(v)}`);
    binary = join(mkdtempSync(join(tmpdir(), 'nimbra-e2e-env-')), 'nimbra');
    writeFileSync(binary, `#!/bin/sh\n${lines.join('\n')}\nexec ${quote(NIMBRA_BIN)} "$@"\n`, { mode: 0o755 });
  }
  const driver = await new Builder()
    .usingServer(WEBDRIVER_URL)
    .withCapabilities({
      browserName: 'nimbra',
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 15000, pageLoad: 15000 });
  // The session can begin before the page's module script has installed the
  // bridge; every test talks through it, so wait for it here.
  await driver.wait(() => driver.executeScript('return !!window.nbBridge').catch(() => false), 15000, 'the page never installed its bridge');
  return driver;
}

// Runs `body` in the page; `done` (its first parameter) must be called with the result.
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; (${body})(done, ...Array.from(arguments).slice(0, -1));`,
    ...args,
  );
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
