// What a new user meets in the real window: a folder given on the command
// line opens as the vault, a new file opens in a tab, the rail's badges leave
// its icons readable and source mode keeps the line numbers by the text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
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

// The area two boxes share.
const overlap = (a, b) =>
  Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

const setTheme = (driver, dark) =>
  driver.executeScript(`document.documentElement.${dark ? "setAttribute('data-theme', 'dark')" : "removeAttribute('data-theme')"}`);

test('the rail badges and the line numbers of source mode stand clear of what they label, in both themes', async () => {
  const tasks = Array.from({ length: 12 }, (_, i) => `- [ ] task ${i + 1} ☀️`).join('\n');
  await inNewVault({ '00_Inbox.md': `# Inbox\n\n${tasks}\n`, 'Notes/Long.md': Array.from({ length: 120 }, (_, i) => `line ${i + 1}`).join('\n') }, async (driver) => {
    await driver.wait(until.elementLocated(By.css('button[title="Collapse sidebar"]')), 10000).click();
    const badge = await driver.wait(until.elementLocated(By.css('[data-rail="inbox"] .badge')), 10000, 'no inbox badge');
    await until_(async () => (await badge.getText()) === '12', 10000, 'the inbox count');
    for (const item of ['inbox', 'today']) {
      const icon = await (await driver.findElement(By.css(`[data-rail="${item}"] svg`))).getRect();
      const mark = await (await driver.findElement(By.css(`[data-rail="${item}"] .badge`))).getRect();
      assert.ok(overlap(icon, mark) <= 0.2 * icon.width * icon.height, `the ${item} badge covers its icon`);
    }
    for (const dark of [false, true]) {
      await setTheme(driver, dark);
      await shot(driver, `first-day-rail-${dark ? 'dark' : 'light'}`);
    }
    await setTheme(driver, false);

    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, 'k'));
    const input = await driver.wait(until.elementLocated(By.css('.palette input')), 5000);
    await input.sendKeys('Long');
    await driver.wait(until.elementLocated(By.css('.palette .hit')), 8000, 'no palette hit');
    await input.sendKeys(Key.ENTER);
    const area = await driver.wait(until.elementLocated(By.css('[data-note-path="Notes/Long.md"] .cm-content')), 8000);
    await driver.wait(until.elementIsVisible(area), 5000);
    await area.click();
    // Full, live, source.
    await area.sendKeys(Key.chord(Key.CONTROL, Key.SHIFT, 'e'), Key.chord(Key.CONTROL, Key.SHIFT, 'e'));
    const gutter = await driver.wait(until.elementLocated(By.css('[data-note-path="Notes/Long.md"] .cm-gutters')), 5000, 'no line numbers');
    const g = await gutter.getRect();
    const c = await area.getRect();
    assert.ok(c.x - (g.x + g.width) < 40, `the line numbers end ${c.x - (g.x + g.width)} px before the text`);
    for (const dark of [false, true]) {
      await setTheme(driver, dark);
      await shot(driver, `first-day-source-${dark ? 'dark' : 'light'}`);
    }
  });
});
