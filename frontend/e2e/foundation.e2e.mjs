// The page's foundation in the real window: at a first start it speaks the
// stored language, follows the language of the vault it opens (texts and native
// menu), keeps the theme before the first paint, and keeps 64-bit content
// hashes exact.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { E2E_OUT, WAIT, inPage, startProgram } from './support.mjs';
import { appSettings, workingPage } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// X key names that type `text` on the US layout of the test display.
function keysFor(text) {
  const named = { '/': 'slash', '-': 'minus', '.': 'period', _: 'Shift_L+minus' };
  return [...text].map((c) => named[c] ?? (/[A-Z]/.test(c) ? `Shift_L+${c.toLowerCase()}` : c));
}

async function screenshot(driver, name) {
  mkdirSync(E2E_OUT, { recursive: true });
  writeFileSync(join(E2E_OUT, name), await driver.takeScreenshot(), 'base64');
}

const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);
const windowShows = (title) => spawnSync('python3', [helper, 'check', title]).status === 0;

async function windowAppears(title) {
  for (const end = Date.now() + WAIT.dialog; Date.now() < end && !windowShows(title);) await sleep(200);
  assert.ok(windowShows(title), `the window "${title}" never showed`);
}

// Opens the new-folder dialog as the sidebar asks for it and returns its parts.
async function newFolderDialog(driver) {
  await driver.executeScript(`window.dispatchEvent(new CustomEvent('nb:open-new-folder', { detail: { parent: '' } }))`);
  const dialog = await driver.wait(until.elementLocated(By.css('[role="dialog"]')), WAIT.dialog);
  // The dialog fades in; its texts read as text once it shows.
  const title = await dialog.findElement(By.id('name-dialog-title'));
  await driver.wait(async () => (await title.getText()) !== '', WAIT.dialog, 'the dialog never showed its title');
  return {
    dialog,
    title: await title.getText(),
    input: await dialog.findElement(By.css('input')),
    buttons: await Promise.all((await dialog.findElements(By.css('button'))).map((b) => b.getText())),
  };
}

// Submits the new-folder dialog and waits for its toast to read `toastText`.
async function submitFolder(driver, dialog, toastText) {
  await dialog.findElement(By.css('button[type="submit"]')).click();
  // The toast rises in, and reads as text once it shows.
  const toast = await driver.wait(until.elementLocated(By.css('.toast-message')), WAIT.dialog);
  await driver.wait(until.elementTextIs(toast, toastText), WAIT.dialog);
}

describe('a first start', () => {
  let driver;
  let vault;

  before(async () => {
    // A vault kept in German, which the program has never opened.
    vault = mkdtempSync(join(tmpdir(), 'nimbra-e2e-foundation-'));
    mkdirSync(join(vault, '00_Inbox'), { recursive: true });
    mkdirSync(join(vault, '.nimbra'));
    writeFileSync(join(vault, '.nimbra', 'settings.json'), JSON.stringify({ version: 10, locale: 'de' }));
    writeFileSync(join(vault, 'Notiz.md'), '# Notiz\n');
    // No last vault and no folder on the command line.
    mkdirSync(join(appSettings(), '..'), { recursive: true });
    writeFileSync(appSettings(), '{}');
    driver = await startProgram();
  });

  after(async () => {
    if (driver) {
      await driver.executeScript(`localStorage.removeItem('nb.locale'); localStorage.removeItem('theme.preference');`).catch(() => {});
      await driver.quit().catch(() => {});
    }
    rmSync(vault, { recursive: true, force: true });
  });

  // Loads the page anew; the mark tells the old document from the new one.
  async function reload() {
    await driver.executeScript('window.__beforeReload = true; location.reload()');
    await driver.wait(
      () => driver.executeScript(`return !window.__beforeReload && !!window.nbBridge && document.readyState === 'complete'`).catch(() => false),
      WAIT.start,
      'the page never loaded again',
    );
  }

  test('the page starts in the stored language and follows the vault it opens, menu included', async () => {
    // The language a user chose before, with no vault to restore: the welcome page speaks it.
    await driver.executeScript(`localStorage.setItem('nb.locale', 'fr'); localStorage.setItem('theme.preference', 'light');`);
    await reload();
    const welcome = await driver.wait(until.elementLocated(By.id('welcome-title')), WAIT.start, 'the welcome page never showed');
    assert.equal(await welcome.getText(), 'Bienvenue dans Nimbra');
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'fr');
    await screenshot(driver, 'foundation-welcome-light.png');

    // Record what the page tells the shell from now on.
    await driver.executeScript(`
      window.__menuLabels = [];
      const bridge = window.nbBridge;
      const invokeShell = bridge.invoke.bind(bridge);
      bridge.invoke = (cmd, args) => {
        const reply = invokeShell(cmd, args);
        if (cmd === 'set_app_menu_locale') reply.then(() => window.__menuLabels.push(args.labels), () => {});
        return reply;
      };`);

    // The native menu's Vault › Switch Vault…, answered in the folder dialog,
    // whose title is in the stored language, as a user would.
    press('F10', 'Right', 'Right', 'Down', 'Down', 'Down', 'Down', 'Return');
    const picker = 'Choisir le dossier du Vault';
    await windowAppears(picker);
    assert.equal(spawnSync('python3', [helper, 'keys', picker, ...keysFor(`${vault}/`), 'Return']).status, 0);
    await sleep(1000);
    if (windowShows(picker)) spawnSync('python3', [helper, 'keys', picker, 'Return']);

    // The vault's language takes over: page, stored choice and native menu.
    await driver.wait(() => driver.executeScript('return document.documentElement.lang === "de"'), WAIT.start, 'the page never turned German');
    assert.equal(await driver.executeScript(`return localStorage.getItem('nb.locale')`), 'de');
    await driver.wait(
      () => driver.executeScript('return window.__menuLabels.some((l) => l.quit === "Nimbra beenden")'),
      WAIT.dialog,
      'the menu was not relabelled in German',
    );
    const labels = await driver.executeScript('return window.__menuLabels.findLast((l) => l.quit === "Nimbra beenden")');
    assert.equal(Object.keys(labels).length, 24);
    assert.equal(labels.vaultReveal, 'Vault im Dateimanager öffnen');
    assert.equal(labels.vaultSwitch, 'Vault wechseln…');

    // The vault's working page is up before a dialog is opened on it.
    await workingPage(driver);
    await sleep(500);

    // Dialogs and toasts speak German and act on the vault.
    const { dialog, title, input, buttons } = await newFolderDialog(driver);
    assert.equal(title, 'Neuer Ordner');
    assert.equal(await input.getAttribute('placeholder'), 'Ordnername');
    assert.deepEqual(buttons, ['Abbrechen', 'Erstellen']);
    await input.sendKeys('CON.md');
    assert.equal(
      await dialog.findElement(By.css('[role="alert"]')).getText(),
      "'CON' ist ein unter Windows reservierter Name. Bitte wähle einen anderen.",
    );
    await input.clear();
    await input.sendKeys('  Rezepte ');
    await screenshot(driver, 'foundation-dialog-light.png');
    await submitFolder(driver, dialog, 'Ordner erstellt: Rezepte');
    assert.ok(statSync(join(vault, 'Rezepte')).isDirectory());
    assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0);
    await screenshot(driver, 'foundation-toast-light.png');
  });

  test('a dark choice is already applied before the page has started', async () => {
    await driver.executeScript(`localStorage.setItem('theme.preference', 'dark')`);
    await reload();
    assert.equal(await driver.executeScript(`return document.documentElement.getAttribute('data-theme')`), 'dark');
    assert.equal(await driver.executeScript(`return getComputedStyle(document.body).backgroundColor`), 'rgb(26, 22, 20)');
    // The page restores the vault opened last, still in German.
    await workingPage(driver);
    await driver.wait(() => driver.executeScript('return document.documentElement.lang === "de"'), WAIT.start, 'the page is not German');
    const { dialog, input } = await newFolderDialog(driver);
    await screenshot(driver, 'foundation-dialog-dark.png');
    await input.sendKeys('Notizen');
    await submitFolder(driver, dialog, 'Ordner erstellt: Notizen');
    assert.ok(statSync(join(vault, 'Notizen')).isDirectory());
    await screenshot(driver, 'foundation-toast-dark.png');
  });
});

describe('the bridge', () => {
  let driver;
  let vault;

  before(async () => {
    vault = mkdtempSync(join(tmpdir(), 'nimbra-e2e-foundation-'));
    writeFileSync(join(vault, 'Notiz.md'), '# Notiz\n');
    // Given on the command line, the folder opens as the vault.
    driver = await startProgram(vault);
    await workingPage(driver);
  });

  after(async () => {
    if (driver) await driver.quit().catch(() => {});
    rmSync(vault, { recursive: true, force: true });
  });

  test('content hashes of 2^63 and more survive a read and a guarded write exactly', async () => {
    const result = await inPage(
      driver,
      `async (done) => {
        const bridge = window.nbBridge;
        try {
          // Find a text whose hash has the top bit set.
          let text, written;
          for (let i = 0; ; i++) {
            text = '# Notiz\\n\\nZeile ' + i + '\\n';
            written = await bridge.invoke('write_file_content', { path: 'Notiz.md', content: text, expectedHash: null });
            if (written.contentHash >= 2n ** 63n) break;
          }
          const read = await bridge.invoke('read_file_with_hash', { path: 'Notiz.md' });
          const guarded = await bridge.invoke('write_file_content', { path: 'Notiz.md', content: text + 'neu\\n', expectedHash: read.contentHash });
          const rounded = BigInt(Number(guarded.contentHash));
          const refused = await bridge.invoke('write_file_content', { path: 'Notiz.md', content: 'verloren', expectedHash: rounded });
          done({
            type: typeof read.contentHash,
            same: read.contentHash === written.contentHash,
            hash: String(read.contentHash),
            guardedStale: 'stale' in guarded,
            refusedStale: 'stale' in refused,
            refusedHash: String(refused.stale && refused.stale.externalHash),
            guardedHash: String(guarded.contentHash),
          });
        } catch (e) {
          done({ error: String(e) });
        }
      }`,
    );
    assert.equal(result.error, undefined);
    assert.equal(result.type, 'bigint');
    assert.equal(result.same, true);
    assert.ok(BigInt(result.hash) >= 2n ** 63n);
    assert.equal(result.guardedStale, false);
    assert.equal(result.refusedStale, true);
    assert.equal(result.refusedHash, result.guardedHash);
    assert.match(readFileSync(join(vault, 'Notiz.md'), 'utf8'), /^# Notiz\n\nZeile \d+\nneu\n$/);
  });

  test('a note of 50 MB comes through the bridge whole', async () => {
    const line = 'Zeile mit "Anführungszeichen" und \\ Rückstrich\n';
    const note = line.repeat(Math.ceil((50 * 1024 * 1024) / Buffer.byteLength(line)));
    writeFileSync(join(vault, 'Gross.md'), note);
    await driver.manage().setTimeouts({ script: 180000 });
    const result = await inPage(
      driver,
      `async (done, expectedLength, head) => {
        try {
          const r = await window.nbBridge.invoke('read_file_with_hash', { path: 'Gross.md' });
          done({ length: r.content.length, head: r.content.startsWith(head), bigHash: typeof r.contentHash });
        } catch (e) {
          done({ error: String(e) });
        }
      }`,
      note.length,
      line,
    );
    assert.deepEqual(result, { length: note.length, head: true, bigHash: result.bigHash });
    rmSync(join(vault, 'Gross.md'));
  });
});
