// A setting the back end cannot store, in the real window: the switch goes
// back to the stored value, an error toast says why, and the vault's settings
// file keeps what it had.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { WAIT } from './support.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);

const SETTINGS = JSON.stringify({ version: 10, locale: 'en', ui: { simpleSaveMode: false } });
const VAULT = { '00_Inbox.md': '- [ ] one\n', '.nimbra/settings.json': SETTINGS };

const simpleSave = (driver) => driver.findElement(By.css('[data-pane="general"] [role="switch"][aria-label="Simple save mode"]'));
const checked = async (driver) => (await simpleSave(driver).getAttribute('aria-checked')) === 'true';

test('a setting that cannot be stored goes back and says why', async () => {
  await inNewVault(VAULT, async (driver, root) => {
    const file = join(root, '.nimbra', 'settings.json');
    press('Control_L+comma');
    await driver.wait(until.elementLocated(By.css('[data-pane="general"]')), WAIT.dialog, 'no settings dialog');
    assert.equal(await checked(driver), false);
    const stored = readFileSync(file, 'utf8');

    // The settings file turns into a folder: the back end can neither read nor replace it.
    rmSync(file);
    mkdirSync(file);
    try {
      await simpleSave(driver).click();
      const toast = await driver.wait(
        until.elementLocated(By.xpath("//*[contains(@class,'toast')][contains(., 'The setting could not be saved:')]")),
        WAIT.dialog,
        'no error toast',
      );
      // The back end's reason follows.
      assert.match(await toast.getAttribute('textContent'), /could not be saved: \S/);
      await until_(async () => !(await checked(driver)), WAIT.dialog, 'the switch back off');
    } finally {
      rmSync(file, { recursive: true, force: true });
      writeFileSync(file, stored);
    }

    // Stored again once the file is back.
    await simpleSave(driver).click();
    await until_(() => JSON.parse(readFileSync(file, 'utf8')).ui?.simpleSaveMode === true, WAIT.dialog, 'simple save mode in the vault');
    assert.equal(await checked(driver), true);
  });
});
