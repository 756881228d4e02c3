// The task views in the real window, asserting the notes on disk: capture in
// the inbox, ticking in Today, a list gone stale under an outside edit, a
// context list following the watcher, and a context renamed through its dialog.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { inNewVault, shot, until_ } from './vaults.mjs';

const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

async function showView(driver, digit) {
  await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, digit));
}

function rowOf(driver, text) {
  return driver.wait(
    until.elementLocated(By.xpath(`//li[contains(@class, 'task-row')][.//*[text()='${text}']]`)),
    10000,
    `no row "${text}"`,
  );
}

test('a capture in the inbox lands as its exact line, date word converted', async () => {
  await inNewVault({ '00_Inbox.md': '# Inbox\n\n- [ ] older task\n' }, async (driver, root) => {
    await showView(driver, '1');
    const input = await driver.wait(until.elementLocated(By.css('[data-view="inbox"] .capture input')), 10000);
    await input.click();
    await input.sendKeys('Buy milk #shopping :heute', Key.ENTER);
    const line = new RegExp(`^# Inbox\\n\\n- \\[ \\] older task\\n- \\[ \\] Buy milk #shopping 📅 ${today} \\^id-[0-9a-f]{10}\\n$`);
    await until_(() => line.test(readFileSync(join(root, '00_Inbox.md'), 'utf8')), 8000, 'the captured line on disk');
    await rowOf(driver, 'Buy milk');
    await shot(driver, 'tasks-inbox-capture');
  });
});

test('ticking a task in Today marks it done with the date of completion', async () => {
  const note = `# Plan\r\n\r\n- [ ] Pay the rent #home 📅 ${today}\r\n- [ ] Water plants\r\n`;
  await inNewVault({ 'Notes/Plan.md': note }, async (driver, root) => {
    await showView(driver, '2');
    const row = await rowOf(driver, 'Pay the rent');
    await row.findElement(By.css('.check')).click();
    const want = note.replace(`- [ ] Pay the rent #home 📅 ${today}`, `- [x] Pay the rent #home 📅 ${today} ✅ ${today}`);
    await until_(() => readFileSync(join(root, 'Notes/Plan.md'), 'utf8') === want, 8000, 'the ticked line on disk');
  });
});

test('a note changed outside after the list was shown gives the stale toast and is not written', async () => {
  const note = `# Plan\n\n- [ ] Call the bank 📅 ${today}\n`;
  await inNewVault({ 'Notes/Plan.md': note }, async (driver, root) => {
    await showView(driver, '2');
    const check = await (await rowOf(driver, 'Call the bank')).findElement(By.css('.check'));
    // The line moves down before the list hears of it from the watcher.
    const outside = `# Plan\n\nA new first paragraph.\n\n- [ ] Call the bank 📅 ${today}\n`;
    writeFileSync(join(root, 'Notes/Plan.md'), outside);
    await check.click();
    const toast = await driver.wait(until.elementLocated(By.css('.toast-error')), 8000, 'no stale toast');
    assert.match(await toast.getAttribute('textContent'), /out of date/);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(readFileSync(join(root, 'Notes/Plan.md'), 'utf8'), outside);
    await shot(driver, 'tasks-stale');
  });
});

test('a context list shows a task written in another note as soon as the watcher reports it', async () => {
  await inNewVault({ 'Notes/Errands.md': '- [ ] Buy stamps #errands\n' }, async (driver, root) => {
    const context = await driver.wait(
      until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='errands']]")),
      10000,
      'no context row',
    );
    await context.click();
    await rowOf(driver, 'Buy stamps');
    writeFileSync(join(root, 'Notes/Other.md'), '# Other\n\n- [ ] Post the letter #errands\n');
    await rowOf(driver, 'Post the letter');
    // The window paints a moment after the list changed.
    await new Promise((r) => setTimeout(r, 500));
    await shot(driver, 'tasks-context');
  });
});

test('renaming a context through its dialog rewrites the tag in every note', async () => {
  const files = {
    'Notes/A.md': '# A\r\n\r\n- [ ] Buy stamps #errands\r\n',
    'Notes/B.md': '# B\n\n- [ ] Post the letter #errands #home\n- [ ] Call #errandsmore\n',
  };
  await inNewVault(files, async (driver, root) => {
    const row = await driver.wait(
      until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='errands']]")),
      10000,
      'no context row',
    );
    await row.click();
    await driver.wait(until.elementLocated(By.css('.task-list-view .edit-button')), 10000).click();
    const name = await driver.wait(until.elementLocated(By.id('edit-context-name')), 5000, 'no edit dialog');
    // The dialog opens with the name selected.
    await name.sendKeys(Key.BACK_SPACE, 'shopping', Key.ENTER);
    const want = {
      'Notes/A.md': '# A\r\n\r\n- [ ] Buy stamps #shopping\r\n',
      'Notes/B.md': '# B\n\n- [ ] Post the letter #shopping #home\n- [ ] Call #errandsmore\n',
    };
    await until_(
      () => Object.entries(want).every(([path, text]) => readFileSync(join(root, path), 'utf8') === text),
      10000,
      'the renamed tag in both notes',
    );
    await driver.wait(until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='shopping']]")), 10000);
    await shot(driver, 'tasks-context-renamed');
  });
});
