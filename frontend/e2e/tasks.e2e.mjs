// The task views in the real window, asserting the notes on disk: capture in
// the inbox, ticking in Today, a list gone stale under an outside edit, a
// context list following the watcher, a context renamed through its dialog
// (its open tab following),
// and a manual order changed by dragging a task.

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
  return driver.wait(until.elementLocated(By.xpath(`//li[contains(@class, 'task-row')][.//*[text()='${text}']]`)), 10000, `no row "${text}"`);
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
    // The tab that showed the old tag shows the new one, tasks included.
    await driver.wait(
      until.elementLocated(By.xpath("//*[@role='tab'][@aria-selected='true'][@title='#shopping']")),
      10000,
      'the tab kept the old tag',
    );
    await rowOf(driver, 'Buy stamps');
    await shot(driver, 'tasks-context-renamed');
  });
});

test('in manual order a task dragged by its text moves to where it is dropped', async () => {
  const lines = ['one', 'two', 'three', 'four'].map((w) => `- [ ] ${w} #errands`);
  await inNewVault({ 'Notes/E.md': `# E\n\n${lines.join('\n')}\n` }, async (driver, root) => {
    const row = await driver.wait(until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='errands']]")), 10000);
    await row.click();
    await driver.wait(until.elementLocated(By.css('.task-list-view .sort .tool')), 10000).click();
    await driver.findElement(By.xpath("//div[contains(@class, 'sort-menu')]/button[text()='Manual']")).click();
    const order = () => driver.executeScript(`return [...document.querySelectorAll('li.task-row .text')].map((b) => b.textContent.trim()).join(',')`);
    await until_(async () => (await order()) === 'one,two,three,four', 5000, 'the list in note order');
    const source = await (await rowOf(driver, 'four')).findElement(By.css('.text'));
    const target = await (await rowOf(driver, 'one')).findElement(By.css('.text'));
    const from = await source.getRect();
    const to = await target.getRect();
    const actions = driver
      .actions()
      .move({ x: Math.round(from.x + 20), y: Math.round(from.y + from.height / 2) })
      .press();
    for (let i = 1; i <= 10; i++) {
      actions.move({ x: Math.round(from.x + 20), y: Math.round(from.y + ((to.y + 2 - from.y) * i) / 10), duration: 20 });
    }
    await actions.release().perform();
    await until_(async () => (await order()) === 'four,one,two,three', 8000, 'the new order');
    assert.equal(await driver.findElements(By.css('.task-row input')).then((x) => x.length), 0, 'the release opened no editor');
    // Each line keeps its text; ordering only gives the lines their block ids.
    const text = readFileSync(join(root, 'Notes/E.md'), 'utf8').split('\n');
    lines.forEach((line, i) => assert.match(text[i + 2], new RegExp(`^${line.replace(/[[\]]/g, '\\$&')}( \\^[\\w-]+)?$`)));
  });
});
