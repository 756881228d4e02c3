// Drives the real program window through WebKitWebDriver (see support.mjs).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { APP_URL, E2E_OUT, inPage as runInPage, invoke as callIn, startProgram } from './support.mjs';

let driver;
const inPage = (body, ...args) => runInPage(driver, body, ...args);
const invoke = (cmd, args) => callIn(driver, cmd, args);

before(async () => {
  driver = await startProgram();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the window shows the page from the embedded assets', async () => {
  const name = await driver.wait(until.elementLocated(By.id('product-name')), 20000);
  assert.equal(await name.getText(), 'Nimbra');
  assert.equal(await driver.getCurrentUrl(), APP_URL);
  // With a vault open the title names it after the program.
  assert.match(await driver.getTitle(), /^Nimbra( — .+)?$/);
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
  const refused = await inPage(`(done) => window.nbBridge.shell('webview:toggle_devtools').then(() => done('granted'), (e) => done(String(e)))`);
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

test('the asset protocol serves board backgrounds and nothing outside its scope', async () => {
  const vault = mkdtempSync(join(tmpdir(), 'nimbra-e2e-vault-'));
  try {
    // A 1x1 PNG.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
    mkdirSync(join(vault, '.nimbra', 'backgrounds'), { recursive: true });
    writeFileSync(join(vault, '.nimbra', 'backgrounds', 'board one.png'), png);
    writeFileSync(join(vault, 'note-image.png'), png);
    const loads = (path) =>
      inPage(
        `(done, path) => {
          const img = new Image();
          img.onload = () => done('loaded');
          img.onerror = () => done('refused');
          img.src = window.nbBridge.assetUrl(path);
        }`,
        path,
      );
    assert.equal(await loads(join(vault, '.nimbra', 'backgrounds', 'board one.png')), 'loaded');
    assert.equal(await loads(join(vault, 'note-image.png')), 'refused');
  } finally {
    rmSync(vault, { recursive: true, force: true });
  }
});

test('page storage is available to the app origin', async () => {
  const stored = await driver.executeScript(`localStorage.setItem('e2e', '1'); return localStorage.getItem('e2e');`);
  assert.equal(stored, '1');
});

test('a screenshot of the window is saved', async () => {
  mkdirSync(E2E_OUT, { recursive: true });
  const png = Buffer.from(await driver.takeScreenshot(), 'base64');
  assert.ok(png.length > 1000);
  writeFileSync(join(E2E_OUT, 'main-window.png'), png);
});
