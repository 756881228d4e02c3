// Drives the real program window through WebKitWebDriver. Started by
// scripts/e2e.sh, which provides the display, the driver and these variables:
//   NIMBRA_BIN     the program
//   WEBDRIVER_URL  the driver's address
//   E2E_OUT        folder for screenshots

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Builder, By, until } from 'selenium-webdriver';

const { NIMBRA_BIN, WEBDRIVER_URL, E2E_OUT = 'build/e2e' } = process.env;
const APP_URL = 'nimbra://localhost/index.html';

let driver;

// Runs `body` in the page; `done` (its second parameter) must be called with the result.
function inPage(body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; (${body})(done, ...Array.from(arguments).slice(0, -1));`,
    ...args,
  );
}

// A bridge call from the page, its outcome as {ok, value|error}.
function invoke(cmd, args = {}) {
  return inPage(
    `(done, cmd, args) => window.nbBridge.invoke(cmd, args).then(
        (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }))`,
    cmd,
    args,
  );
}

before(async () => {
  assert.ok(NIMBRA_BIN && WEBDRIVER_URL, 'NIMBRA_BIN and WEBDRIVER_URL must be set');
  driver = await new Builder()
    .usingServer(WEBDRIVER_URL)
    .withCapabilities({
      browserName: 'nimbra',
      'webkitgtk:browserOptions': { binary: NIMBRA_BIN, args: ['--automation'] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 15000, pageLoad: 15000 });
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the window shows the page from the embedded assets', async () => {
  const name = await driver.wait(until.elementLocated(By.id('product-name')), 20000);
  assert.equal(await name.getText(), 'Nimbra');
  assert.equal(await driver.findElement(By.id('product-version')).getText(), '0.8.33');
  assert.equal(await driver.getCurrentUrl(), APP_URL);
  assert.equal(await driver.getTitle(), 'Nimbra');
  const rect = await driver.manage().window().getRect();
  assert.ok(rect.width >= 1024 && rect.height >= 640, `window is ${rect.width}x${rect.height}`);
});

test('the bridge answers commands and refuses unknown ones', async () => {
  const info = await invoke('app_info');
  assert.equal(info.ok, true, info.error);
  assert.equal(info.value.name, 'Nimbra');
  assert.equal(info.value.version, '0.8.33');
  assert.equal(typeof info.value.data_dir, 'string');

  assert.deepEqual(await invoke('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  const refused = await inPage(
    `(done) => window.nbBridge.shell('webview:toggle_devtools').then(() => done('granted'), (e) => done(String(e)))`,
  );
  assert.equal(refused, 'shell operation webview:toggle_devtools is not allowed');
});

test('the view never leaves the app origin', async () => {
  await driver.executeScript(`window.open('http://127.0.0.1:65534/'); location.href = 'http://127.0.0.1:65534/';`);
  await driver.sleep(1000);
  assert.equal(await driver.getCurrentUrl(), APP_URL);
  assert.equal((await driver.getAllWindowHandles()).length, 1);
  // A script the build did not produce does not run.
  const ran = await inPage(`(done) => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true';
      document.head.appendChild(s);
      setTimeout(() => done(window.__injected === true), 200);
    }`);
  assert.equal(ran, false);
  assert.equal(await driver.findElement(By.id('product-name')).getText(), 'Nimbra');
});

test('a screenshot of the window is saved', async () => {
  mkdirSync(E2E_OUT, { recursive: true });
  const png = Buffer.from(await driver.takeScreenshot(), 'base64');
  assert.ok(png.length > 1000);
  writeFileSync(join(E2E_OUT, 'main-window.png'), png);
});
