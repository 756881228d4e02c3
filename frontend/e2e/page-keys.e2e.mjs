// The page by keyboard in the real window, asserting the vault on disk: Enter
// in the confirmation, deletion, folder-picker and tag-merge dialogs with the
// focus where it really is, Ctrl+Backspace on a project, Ctrl+K and Alt+K in
// the note editor, wikilink brackets typed over in source mode, a date set from a
// task's menu, a folder name kept through Escape, the project view's task
// list, and the trash list bringing a note back after its toast is gone.
// Keys go through the X server (x11.py) unless a test says otherwise.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until } from 'selenium-webdriver';
import { themeShots } from './settingsSupport.mjs';
import { WAIT } from './support.mjs';
import { inNewVault, shot, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0, `keys ${keys.join(' ')}`);

const read = (root, path) => readFileSync(join(root, path), 'utf8');
const gone = (driver, css, what) => until_(async () => (await driver.findElements(By.css(css))).length === 0, WAIT.dialog, what);
const located = (driver, css, what) => driver.wait(until.elementLocated(By.css(css)), WAIT.dialog, what);
const byText = (driver, xpath, what) => driver.wait(until.elementLocated(By.xpath(xpath)), WAIT.dialog, what);
const trashIds = (root) => (existsSync(join(root, '.nimbra/trash')) ? readdirSync(join(root, '.nimbra/trash')) : []);

const BASE = {
  '00_Inbox.md': '# Inbox\n\n- [ ] Call Bob #calls\n',
  'Notes/Calls.md': '- [ ] Call Ann #calls\n- [ ] Ring the bank #phone\n',
  '01_Projekte/Home/Garden/Garden.md': '# Garden\n',
  '01_Projekte/Home/Garden/Garden-Tasks.md': '- [ ] Buy seeds\n- [x] Dig beds\n',
  '02_Bereiche/Home/Home.md': '# Home\n',
  '02_Bereiche/Home/Plan.md': '# Plan\n',
  '02_Bereiche/Home/Memo.md': '# Memo\n\nthe memo\n',
  '03_Referenzen/Docs/Old.md': '# Old\n',
};

// The start of the vault is over: no loading overlay covers the window.
async function settled(driver) {
  await driver.wait(until.elementLocated(By.css('.sb-row, .rail')), WAIT.start);
  await until_(async () => (await driver.findElements(By.css('.boot-overlay'))).length === 0, WAIT.start, 'the loading overlay gone');
}

// Opens the command palette with Ctrl+K, types `query` and answers the input.
async function palette(driver, query) {
  press('Control_L+k');
  const input = await located(driver, '.palette input', 'no palette');
  if (query) await input.sendKeys(query);
  return input;
}

async function openProject(driver, folder) {
  await settled(driver);
  const row = await byText(driver, "//button[contains(@class, 'sb-row')][.//*[text()='Active']]", 'no board row');
  await driver.executeScript('arguments[0].click()', row);
  await (await located(driver, `.card[data-folder="${folder}"]`, 'no project card')).click();
  await located(driver, `[data-view="project"][data-folder="${folder}"]`, 'the project never opened');
}

async function openArea(driver, name) {
  await palette(driver, name);
  await (await byText(driver, `//button[contains(@class,'hit')][.//*[text()='${name}']]`, 'no area hit')).click();
  await gone(driver, '.palette', 'the palette stayed');
}

const row = (driver, name) => byText(driver, `//*[contains(@class,'row')][@data-path][.//*[text()='${name}']]`, `no row ${name}`);

test('Ctrl+Backspace asks for the project and Enter trashes it; Enter moves with the folder picker and deletes in the explorer; the trash list restores after the toast', async () => {
  await inNewVault(BASE, async (driver, root) => {
    // Ctrl+Backspace on the project view, then Enter where the focus is.
    await openProject(driver, '01_Projekte/Home/Garden');
    press('Control_L+BackSpace');
    await located(driver, '#confirm-dialog-title', 'no confirmation');
    await themeShots(driver, 'page-keys-confirm-project');
    // Tab goes through the buttons in their order, to the action last.
    press('Tab', 'Tab');
    assert.equal(await driver.executeScript('return document.activeElement.textContent.trim()'), 'Move to trash');
    press('Return');
    await until_(() => !existsSync(join(root, '01_Projekte/Home/Garden')), WAIT.dialog, 'the project in the trash');
    assert.equal(trashIds(root).length, 1);

    // Move to…: the picker's rows are entered by clicking (the clicked row
    // goes away with its focus), then Enter picks the folder.
    await openArea(driver, 'Home');
    await driver
      .actions()
      .contextClick(await row(driver, 'Plan.md'))
      .perform();
    await (await byText(driver, "//button[@role='menuitem'][.//*[text()='Move to…']]", 'no Move to…')).click();
    await located(driver, '#folder-picker-title', 'no folder picker');
    for (const name of ['Resources', 'Docs']) {
      await (
        await byText(
          driver,
          `//div[contains(@class,'dialog-box')]//button[contains(@class,'row')][normalize-space()='${name}']`,
          `no picker row ${name}`,
        )
      ).click();
      await byText(
        driver,
        `//div[contains(@class,'dialog-box')]//button[contains(@class,'crumb')][normalize-space()='${name}']`,
        `not inside ${name}`,
      );
    }
    await themeShots(driver, 'page-keys-folder-picker');
    press('Return');
    await until_(() => existsSync(join(root, '03_Referenzen/Docs/Plan.md')), WAIT.dialog, 'the note moved');
    assert.ok(!existsSync(join(root, '02_Bereiche/Home/Plan.md')));

    // Delete on a selected row, Enter in the deletion dialog.
    await (await row(driver, 'Memo.md')).click();
    press('Delete');
    await located(driver, '#delete-dialog-title', 'no deletion dialog');
    await themeShots(driver, 'page-keys-delete');
    press('Return');
    await until_(() => !existsSync(join(root, '02_Bereiche/Home/Memo.md')), WAIT.dialog, 'the note in the trash');
    // Its Undo toast runs out.
    await gone(driver, '.toast', 'the toast stayed');

    // The trash list, from the explorer: the note comes back as it was.
    await (await located(driver, '.trash-link', 'no trash button')).click();
    const entry = await byText(driver, "//tr[@data-trash-id][.//td[text()='Memo.md']]", 'the note not listed');
    assert.match(await entry.getAttribute('textContent'), /02_Bereiche\/Home/);
    await themeShots(driver, 'page-keys-trash-list');
    await entry.findElement(By.css('button')).click();
    await until_(() => existsSync(join(root, '02_Bereiche/Home/Memo.md')), WAIT.dialog, 'the note restored');
    assert.equal(read(root, '02_Bereiche/Home/Memo.md'), '# Memo\n\nthe memo\n');
    press('Escape');
    await gone(driver, '#vault-trash-title', 'the trash list stayed');

    // The trash list, from the palette: Enter on its action, then the project.
    await palette(driver, 'trash');
    await byText(driver, "//button[contains(@class,'hit')][.//*[text()='Open trash']]", 'no trash action');
    press('Return');
    const project = await byText(driver, "//tr[@data-trash-id][.//td[text()='Garden']]", 'the project not listed');
    await project.findElement(By.css('button')).click();
    await until_(() => existsSync(join(root, '01_Projekte/Home/Garden/Garden-Tasks.md')), WAIT.dialog, 'the project restored');
    assert.equal(read(root, '01_Projekte/Home/Garden/Garden-Tasks.md'), '- [ ] Buy seeds\n- [x] Dig beds\n');
    await until_(() => trashIds(root).length === 0, WAIT.dialog, 'the trash emptied');
  });
});

test('Enter in the context dialog and again in the merge dialog merges the tag', async () => {
  await inNewVault(BASE, async (driver, root) => {
    await settled(driver);
    // The context list's edit button raises this event.
    await byText(driver, "//button[contains(@class, 'sb-row')][.//*[text()='phone']]", 'no context rows');
    await driver.executeScript(
      "window.dispatchEvent(new CustomEvent('nb:context-tag-menu', { detail: { tag: 'calls', x: 100, y: 100, skipMenu: true }, bubbles: true }))",
    );
    const name = await located(driver, '#edit-context-name', 'no edit dialog');
    await name.sendKeys(Key.BACK_SPACE, 'phone');
    press('Return');
    await located(driver, '#tag-merge-title', 'no merge dialog');
    press('Return');
    await until_(() => read(root, 'Notes/Calls.md') === '- [ ] Call Ann #phone\n- [ ] Ring the bank #phone\n', WAIT.dialog, 'the merged tag');
  });
});

test('a date set from the task menu leaves the row a row; in the editor Ctrl+K is a wikilink and Alt+K opens the palette; [[ab]] in source mode is written as typed', async () => {
  const files = { ...BASE, 'Notes/Draft.md': 'start\n' };
  await inNewVault(files, async (driver, root) => {
    await settled(driver);
    press('Alt_L+1');
    const task = await byText(driver, "//li[contains(@class,'task-row')][.//*[text()='Call Bob']]", 'no task row');
    await driver.actions().contextClick(task).perform();
    await (await byText(driver, "//button[@role='menuitem'][.//*[text()='Set date']]", 'no Set date')).click();
    const option = await located(driver, '[data-date-picker] .option', 'no date picker');
    await option.click();
    await until_(() => /- \[ \] Call Bob #calls 📅 \d{4}-\d{2}-\d{2}\n/.test(read(root, '00_Inbox.md')), WAIT.dialog, 'the date on disk');
    await gone(driver, '.task-row input', 'the row stayed in edit');
    await byText(driver, "//li[contains(@class,'task-row')]//button[contains(@class,'text')][text()='Call Bob']", 'the row shows no text');
    await shot(driver, 'page-keys-date-set');

    // The note in source mode; the palette opened from outside the editor.
    await palette(driver, 'Draft');
    await (await byText(driver, "//button[contains(@class,'hit')][contains(., 'Notes/Draft.md')]", 'no note hit')).click();
    const content = await located(driver, '[data-note-path="Notes/Draft.md"] .cm-content', 'no editor');
    await driver.wait(until.elementIsVisible(content), WAIT.dialog);
    await content.click();
    const mode = () => driver.findElement(By.css('[data-note-path="Notes/Draft.md"] .markdown-editor')).getAttribute('data-mode');
    for (let was = await mode(); was !== 'source'; was = await mode()) {
      press('Control_L+Shift_L+e');
      await until_(async () => (await mode()) !== was, WAIT.dialog, 'the next editor mode');
    }
    press('Control_L+End');
    for (const key of ['bracketleft', 'bracketleft', 'a', 'b', 'bracketright', 'bracketright', 'space', 'z']) press(key);
    await until_(() => read(root, 'Notes/Draft.md') === 'start\n[[ab]] z', WAIT.dialog, 'the wikilink as typed');

    press('Alt_L+k');
    await located(driver, '.palette input', 'Alt+K in the editor opened no palette');
    assert.equal(read(root, 'Notes/Draft.md'), 'start\n[[ab]] z', 'Alt+K left the note alone');
  });
});

test('a folder name typed in the settings is kept when Escape closes the dialog', async () => {
  await inNewVault(BASE, async (driver, root) => {
    await settled(driver);
    press('Control_L+comma');
    await located(driver, '#settings-title', 'no settings dialog');
    await (await located(driver, '[data-section="attachments"]', 'no attachments section')).click();
    const field = await located(driver, 'input[data-folder="notesFolder"]', 'no notes folder field');
    await field.click();
    press('Control_L+a');
    for (const key of ['P', 'a', 'p', 'e', 'r', 's']) press(key === 'P' ? 'Shift_L+p' : key);
    await until_(async () => (await field.getAttribute('value')) === 'Papers', WAIT.dialog, 'the typed name');
    press('Escape');
    await gone(driver, '#settings-title', 'the settings stayed');
    await until_(() => JSON.parse(read(root, '.nimbra/settings.json')).folders?.notes === 'Papers', WAIT.dialog, 'the folder name in the vault');
  });
});

test('the project view folds completed tasks, names its add field and opens the note on its own from the toolbar', async () => {
  await inNewVault(BASE, async (driver) => {
    await openProject(driver, '01_Projekte/Home/Garden');
    press('Control_L+Shift_L+a');
    const toggle = await located(driver, '.right .done-toggle', 'no completed section');
    assert.equal((await toggle.getAttribute('textContent')).trim(), '1 completed');
    assert.equal(
      (await driver.findElements(By.xpath("//aside[contains(@class,'right')]//li[contains(@class,'task-row')][.//*[text()='Dig beds']]"))).length,
      0,
      'the done task is folded',
    );
    assert.equal(await (await located(driver, '.right .bottom-capture input', 'no add field')).getAttribute('placeholder'), 'New task…');
    await toggle.click();
    await byText(driver, "//aside[contains(@class,'right')]//li[contains(@class,'task-row')][.//*[text()='Dig beds']]", 'the unfolded done task');

    // German, at the window's minimum and at a common size, light and dark.
    press('Control_L+comma');
    const language = await located(driver, '[data-pane="general"] select', 'no language choice');
    await language.findElement(By.css('option[value="de"]')).click();
    await driver.wait(until.elementTextIs(await located(driver, '#settings-title', 'no settings'), 'Einstellungen'), WAIT.dialog);
    press('Escape');
    await gone(driver, '#settings-title', 'the settings stayed');
    const focus = await located(driver, '.focus-btn', 'no Focus button');
    assert.equal((await focus.getAttribute('textContent')).trim(), 'Fokus');
    for (const [width, height] of [
      [1024, 640],
      [1440, 900],
    ]) {
      await driver.manage().window().setRect({ width, height });
      await new Promise((r) => setTimeout(r, 500));
      await themeShots(driver, `page-keys-project-de-${width}`);
    }

    const tabs = (await driver.findElements(By.css('.bar .scroller[role="tablist"] [role="tab"]'))).length;
    await focus.click();
    await located(driver, '[data-note-path="01_Projekte/Home/Garden/Garden.md"] .cm-content', 'the note never opened on its own');
    await until_(
      async () => (await driver.findElements(By.css('.bar .scroller[role="tablist"] [role="tab"]'))).length === tabs + 1,
      WAIT.dialog,
      'a tab for the note',
    );
  });
});
