// What a new user meets in the real window: a folder given on the command
// line opens as the vault, a new file opens in a tab, the rail's badges leave
// its icons readable and source mode keeps the line numbers by the text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { WAIT, startProgram } from './support.mjs';
import { setTheme } from './settingsSupport.mjs';
import { appSettings, inNewVault, makeVault, shot, until_ } from './vaults.mjs';

// The start of the vault has run and the tab shows its view.
const booted = (driver) =>
  until_(
    async () => (await driver.findElements(By.css('.shell[aria-busy="false"] .views [data-view]'))).length > 0,
    WAIT.start,
    'the end of the boot',
  );

test('a folder given at start with no last vault opens as the vault, not as an import', async () => {
  rmSync(appSettings(), { force: true });
  const root = makeVault({ '00_Inbox.md': '# Inbox\n\n- [ ] first task\n' });
  const driver = await startProgram(root);
  try {
    const shell = await driver.wait(until.elementLocated(By.css('.shell')), WAIT.start, 'the app shell never showed');
    assert.equal(await shell.getAttribute('data-vault-root'), root);
    // The program remembers the vault for the next start, and seeded its folders.
    await until_(
      () => existsSync(appSettings()) && JSON.parse(readFileSync(appSettings(), 'utf8')).last_vault === root,
      WAIT.dialog,
      'the vault recorded as the last one',
    );
    await until_(() => existsSync(join(root, '03_Referenzen')), WAIT.dialog, 'the seeded folders');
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
    await booted(driver);
    const plus = await driver.wait(
      until.elementLocated(By.xpath("//section[.//*[text()='References']]//button[@title='New folder']")),
      WAIT.dialog,
      'no add button of the references',
    );
    await plus.click();
    await driver.wait(until.elementLocated(By.xpath("//button[@role='menuitem'][text()='New file']")), WAIT.dialog).click();
    const name = await driver.wait(until.elementLocated(By.css('.dlg-input')), WAIT.dialog, 'no name dialog');
    await name.sendKeys('Ideas', Key.ENTER);
    const tab = await driver.wait(
      until.elementLocated(By.xpath("//*[@role='tab'][@aria-selected='true'][@title='Ideas.md']")),
      WAIT.dialog,
      'the new note is not the active tab',
    );
    assert.ok(tab);
    const path = join(root, '03_Referenzen', 'Ideas.md');
    assert.ok(existsSync(path), 'the file on disk');
    const shown = await driver.wait(until.elementLocated(By.css('.cm-content')), WAIT.dialog);
    await until_(async () => (await shown.getText()) === readFileSync(path, 'utf8').trim(), WAIT.dialog, 'the editor showing the new file');

    await shot(driver, 'first-day-new-file');
  });
});

// The area two boxes share.
const overlap = (a, b) =>
  Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

// The boxes of the elements `selectors` names, read at one moment (the rail
// re-renders its badges as the counts come in); null while one is missing.
const boxes = (driver, selectors) =>
  driver
    .executeScript(
      `return arguments[0].map((s) => document.querySelector(s)).map((e) => e && { text: e.textContent, box: e.getBoundingClientRect().toJSON() });`,
      selectors,
    )
    .then((found) => (found.every(Boolean) ? found : null));

test('the rail badges and the line numbers of source mode stand clear of what they label, in both themes', async () => {
  const tasks = Array.from({ length: 12 }, (_, i) => `- [ ] task ${i + 1} ☀️`).join('\n');
  const files = { '00_Inbox.md': `# Inbox\n\n${tasks}\n`, 'Notes/Long.md': Array.from({ length: 120 }, (_, i) => `line ${i + 1}`).join('\n') };
  await inNewVault(files, async (driver) => {
    await booted(driver);
    await driver.findElement(By.css('button[title="Collapse sidebar"]')).click();
    const rail = ['inbox', 'today'].flatMap((item) => [`[data-rail="${item}"] svg`, `[data-rail="${item}"] .badge`]);
    const found = await until_(
      async () => {
        const b = await boxes(driver, rail);
        return b && b[1].text === '12' && b[3].text === '12' ? b : null;
      },
      WAIT.dialog,
      'the rail with its counts',
    );
    for (const [icon, badge] of [
      [found[0], found[1]],
      [found[2], found[3]],
    ]) {
      assert.ok(overlap(icon.box, badge.box) <= 0.2 * icon.box.width * icon.box.height, `a badge covers its icon: ${JSON.stringify([icon, badge])}`);
    }
    for (const dark of [false, true]) {
      await setTheme(driver, dark);
      await shot(driver, `first-day-rail-${dark ? 'dark' : 'light'}`);
    }
    await setTheme(driver, false);

    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, 'k'));
    const input = await driver.wait(until.elementLocated(By.css('.palette input')), WAIT.dialog);
    await input.sendKeys('Long');
    await driver.wait(until.elementLocated(By.css('.palette .hit')), WAIT.dialog, 'no palette hit');
    await input.sendKeys(Key.ENTER);
    const area = await driver.wait(until.elementLocated(By.css('[data-note-path="Notes/Long.md"] .cm-content')), WAIT.dialog);
    await driver.wait(until.elementIsVisible(area), WAIT.dialog);
    await area.click();
    // Full, live, source.
    const modeOf = () => driver.executeScript(`return document.querySelector('[data-note-path="Notes/Long.md"] .markdown-editor').dataset.mode`);
    for (const next of ['live', 'source']) {
      await area.sendKeys(Key.chord(Key.CONTROL, Key.SHIFT, 'e'));
      await until_(async () => (await modeOf()) === next, WAIT.dialog, `the ${next} mode`);
    }
    const note = '[data-note-path="Notes/Long.md"]';
    const [gutter, text] = await until_(() => boxes(driver, [`${note} .cm-gutters`, `${note} .cm-content`]), WAIT.dialog, 'the line numbers');
    const gap = text.box.x - (gutter.box.x + gutter.box.width);
    assert.ok(gap >= 0 && gap < 40, `the line numbers end ${gap} px before the text`);
    for (const dark of [false, true]) {
      await setTheme(driver, dark);
      await shot(driver, `first-day-source-${dark ? 'dark' : 'light'}`);
    }
  });
});
