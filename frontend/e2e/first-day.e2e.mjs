// What a new user meets in the real window: a folder given on the command
// line opens as the vault, and a new file opens in a tab.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { startProgram } from './support.mjs';
import { appSettings, inNewVault, makeVault, shot, until_ } from './vaults.mjs';

test('a folder given at start with no last vault opens as the vault, not as an import', async () => {
  rmSync(appSettings(), { force: true });
  const root = makeVault({ '00_Inbox.md': '# Inbox\n\n- [ ] first task\n' });
  const driver = await startProgram(root);
  try {
    const shell = await driver.wait(until.elementLocated(By.css('.shell')), 15000, 'the app shell never showed');
    assert.equal(await shell.getAttribute('data-vault-root'), root);
    // The program remembers the vault for the next start, and seeded its folders.
    await until_(() => existsSync(appSettings()) && JSON.parse(readFileSync(appSettings(), 'utf8')).last_vault === root, 10000, 'the vault recorded as the last one');
    await until_(() => existsSync(join(root, '03_Referenzen')), 10000, 'the seeded folders');
    assert.equal(readFileSync(join(root, '00_Inbox.md'), 'utf8'), '# Inbox\n\n- [ ] first task\n');
    assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0, 'no import dialog');
    await shot(driver, 'first-day-start-folder');
  } finally {
    await driver.quit().catch(() => {});
    rmSync(root, { recursive: true, force: true });
  }
});

test('a file created from the sidebar opens in a tab', async () => {
  await inNewVault({ '00_Inbox.md': '# Inbox\n' }, async (driver, root) => {
    const plus = await driver.wait(
      until.elementLocated(By.xpath("//section[.//*[text()='References']]//button[@title='New folder']")),
      10000,
      'no add button of the references',
    );
    await plus.click();
    await driver.wait(until.elementLocated(By.xpath("//button[@role='menuitem'][text()='New file']")), 5000).click();
    const name = await driver.wait(until.elementLocated(By.css('.dlg-input')), 5000, 'no name dialog');
    await name.sendKeys('Ideas\n');
    const tab = await driver.wait(
      until.elementLocated(By.xpath("//*[@role='tab'][@aria-selected='true'][@title='Ideas.md']")),
      10000,
      'the new note is not the active tab',
    );
    assert.ok(tab);
    const path = join(root, '03_Referenzen', 'Ideas.md');
    assert.ok(existsSync(path), 'the file on disk');
    const shown = await driver.wait(until.elementLocated(By.css('.cm-content')), 10000);
    await until_(async () => (await shown.getText()) === readFileSync(path, 'utf8').trim(), 10000, 'the editor showing the new file');

    await shot(driver, 'first-day-new-file');
  });
});
