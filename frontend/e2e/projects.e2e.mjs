// Areas and projects in the real window, asserting the vault on disk: an area
// and a project made from a template, a project card dragged to another area
// with the links to it intact, a note renamed while it is being typed into, a
// project trashed and brought back, and outside files dropped on the explorer.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { By, Key, until } from 'selenium-webdriver';
import { inNewVault, shot, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const BASE = {
  '00_Inbox.md': '# Inbox\n',
  '01_Projekte/Work/Site/Site.md': '# Site\n\nThe relaunch.\n',
  '01_Projekte/Work/Site/Site-Tasks.md': '# Site\n\n- [ ] Draft the sitemap\n',
  '01_Projekte/Home/Garden/Garden-Tasks.md': '- [ ] Buy seeds\n',
  '02_Bereiche/Home/Home.md': '# Home\n',
};

// The start of the vault is over: no loading overlay covers the window.
async function settled(driver) {
  await driver.wait(until.elementLocated(By.css('.sb-row, .rail')), 15000);
  await until_(async () => (await driver.findElements(By.css('.boot-overlay'))).length === 0, 20000, 'the loading overlay gone');
}

async function openBoard(driver) {
  await settled(driver);
  const row = await driver.wait(until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='Active']]")), 10000, 'no board row');
  await driver.executeScript('arguments[0].click()', row);
  return driver.wait(until.elementLocated(By.css('[data-view="projects-active"] .column')), 10000, 'the board never showed');
}

const emit = (driver, name, detail = {}) =>
  driver.executeScript(`window.dispatchEvent(new CustomEvent(arguments[0], { detail: arguments[1], bubbles: true }))`, name, detail);

async function typeInto(driver, css, text) {
  const el = await driver.wait(until.elementLocated(By.css(css)), 10000, `no ${css}`);
  await el.clear();
  await el.sendKeys(text);
  return el;
}

test('a new area and a new project from a template land as folders with the rendered notes', async () => {
  await inNewVault(BASE, async (driver, root) => {
    await settled(driver);
    await emit(driver, 'nb:open-add-area');
    await (await typeInto(driver, '.dialog-box input', 'Health Care')).sendKeys(Key.ENTER);
    await until_(
      () => existsSync(join(root, '01_Projekte/Health_Care')) && existsSync(join(root, '02_Bereiche/Health_Care')),
      10000,
      'both area folders',
    );
    await until_(async () => (await driver.findElements(By.css('.dialog-box'))).length === 0, 10000, 'the area dialog closed');
    await emit(driver, 'nb:open-add-project', { area: 'Health Care' });
    await driver.wait(until.elementLocated(By.css('.dialog-box select option')), 10000, 'no templates listed');
    const name = await driver.findElement(By.css('.dialog-box input[placeholder="e.g. Website Relaunch"]'));
    await name.sendKeys('Gym Plan', Key.ENTER);
    const dir = join(root, '01_Projekte/Health_Care/Gym_Plan');
    await until_(() => existsSync(join(dir, 'Gym_Plan.md')) && existsSync(join(dir, 'Gym_Plan-Tasks.md')), 10000, 'the project files');
    assert.match(readFileSync(join(dir, 'Gym_Plan.md'), 'utf8'), /Gym Plan/);
    assert.doesNotMatch(readFileSync(join(dir, 'Gym_Plan.md'), 'utf8'), /\{display_name\}|\{name\}/);
    await driver.wait(
      until.elementLocated(By.css('[data-view="project"][data-folder="01_Projekte/Health_Care/Gym_Plan"]')),
      10000,
      'the new project never opened',
    );
    await shot(driver, 'projects-new-project');
  });
});

test('a card dragged to another area moves its folder, its links still naming it', async () => {
  const files = { ...BASE, 'Notes/Links.md': 'See [[Site|the site]] and [[Site-Tasks]].\n' };
  await inNewVault(files, async (driver, root) => {
    await openBoard(driver);
    const card = await driver.wait(until.elementLocated(By.css('.card[data-folder="01_Projekte/Work/Site"]')), 10000);
    await driver.wait(until.elementLocated(By.xpath("//ul[contains(@class,'lines')]//*[text()='Draft the sitemap']")), 10000, 'the next action');
    await shot(driver, 'projects-board');
    const column = await driver.findElement(By.css('.column[data-area="Home"] .cards'));
    const from = await card.getRect();
    const to = await column.getRect();
    const x0 = Math.round(from.x + 30);
    const y0 = Math.round(from.y + 15);
    const actions = driver.actions().move({ x: x0, y: y0 }).press();
    for (let i = 1; i <= 12; i++) {
      actions.move({ x: Math.round(x0 + ((to.x + 40 - x0) * i) / 12), y: Math.round(y0 + ((to.y + 10 - y0) * i) / 12), duration: 20 });
    }
    await actions.release().perform();
    await until_(
      () => existsSync(join(root, '01_Projekte/Home/Site/Site-Tasks.md')) && !existsSync(join(root, '01_Projekte/Work/Site')),
      10000,
      'the moved folder',
    );
    await driver.wait(until.elementLocated(By.css('.column[data-area="Home"] .card[data-folder="01_Projekte/Home/Site"]')), 10000);
    // The notes keep their names, so links by name stay as they were and still find them.
    assert.equal(readFileSync(join(root, 'Notes/Links.md'), 'utf8'), 'See [[Site|the site]] and [[Site-Tasks]].\n');
  });
});

test('a note renamed while open keeps what is typed afterwards', async () => {
  const files = { ...BASE, '01_Projekte/Work/Site/Notes/Idea.md': '# Idea\n' };
  await inNewVault(files, async (driver, root) => {
    await openBoard(driver);
    await (await driver.findElement(By.css('.card[data-folder="01_Projekte/Work/Site"]'))).click();
    const entry = await driver.wait(until.elementLocated(By.css('.note-entry[data-path="01_Projekte/Work/Site/Notes/Idea.md"]')), 10000);
    await entry.click();
    await driver.wait(until.elementLocated(By.css('[data-note-path="01_Projekte/Work/Site/Notes/Idea.md"] .cm-content')), 10000);
    await driver.actions().contextClick(entry).perform();
    await (await driver.wait(until.elementLocated(By.xpath("//button[@role='menuitem'][.//*[text()='Rename…']]")), 5000)).click();
    // Lower case: the driver drops Shift for keys typed right after a pointer action.
    await (await typeInto(driver, '.dialog-box input', 'plan')).sendKeys(Key.ENTER);
    const renamed = join(root, '01_Projekte/Work/Site/Notes/plan.md');
    await until_(() => existsSync(renamed) && !existsSync(join(root, '01_Projekte/Work/Site/Notes/Idea.md')), 10000, 'the renamed note');
    const editor = await driver.wait(until.elementLocated(By.css('[data-note-path="01_Projekte/Work/Site/Notes/plan.md"] .cm-content')), 10000);
    await editor.click();
    await editor.sendKeys(Key.END, Key.ENTER, 'typed after the rename');
    await until_(() => readFileSync(renamed, 'utf8').includes('typed after the rename'), 10000, 'the typed text in the renamed note');
    assert.ok(!existsSync(join(root, '01_Projekte/Work/Site/Notes/Idea.md')), 'nothing is written under the old name');
    await shot(driver, 'projects-project-view');
  });
});

test('a trashed project comes back with Undo', async () => {
  await inNewVault(BASE, async (driver, root) => {
    await openBoard(driver);
    const card = await driver.wait(until.elementLocated(By.css('.card[data-folder="01_Projekte/Home/Garden"]')), 10000);
    await driver.actions().contextClick(card).perform();
    await (await driver.wait(until.elementLocated(By.xpath("//button[@role='menuitem'][.//*[text()='Move to trash…']]")), 5000)).click();
    await (await driver.wait(until.elementLocated(By.xpath("//div[contains(@class,'dialog-box')]//button[text()='Move to trash']")), 5000)).click();
    await until_(() => !existsSync(join(root, '01_Projekte/Home/Garden')), 10000, 'the project gone');
    assert.ok(readdirSync(join(root, '.nimbra/trash')).length > 0, 'an entry in the vault trash');
    await (await driver.wait(until.elementLocated(By.css('.toast-action')), 5000)).click();
    await until_(() => existsSync(join(root, '01_Projekte/Home/Garden/Garden-Tasks.md')), 10000, 'the project restored');
    assert.equal(readFileSync(join(root, '01_Projekte/Home/Garden/Garden-Tasks.md'), 'utf8'), '- [ ] Buy seeds\n');
  });
});

test('two files dropped on the explorer, one clashing, land as the user chose', async () => {
  const outside = mkdtempSync(join(tmpdir(), 'nimbra-e2e-import-'));
  try {
    writeFileSync(join(outside, 'Plan.pdf'), 'new plan');
    writeFileSync(join(outside, 'Photo.png'), 'photo');
    await inNewVault({ ...BASE, '03_Referenzen/Plan.pdf': 'old plan' }, async (driver, root) => {
      await settled(driver);
      const section = await driver.wait(
        until.elementLocated(By.xpath("//div[contains(@class, 'section-head')]/button[contains(@class, 'title')][normalize-space()='References']")),
        10000,
      );
      await driver.executeScript('arguments[0].click()', section);
      await driver.wait(until.elementLocated(By.css('.row[data-path="03_Referenzen/Plan.pdf"]')), 10000);
      const r = await driver.executeScript(
        `const b = document.querySelector('[data-view="para-explorer"] .body').getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width };`,
      );
      const uris = ['Plan.pdf', 'Photo.png'].map((n) => pathToFileURL(join(outside, n)).href);
      const run = spawnSync('python3', [helper, 'drop', 'Nimbra', String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + 120)), ...uris], {
        encoding: 'utf8',
      });
      assert.equal(run.status, 0, `the drag did not complete: ${run.stderr}`);
      await (
        await driver.wait(
          until.elementLocated(By.xpath("//div[contains(@class,'dialog-box')]//button[text()='Keep both']")),
          10000,
          'no clash question',
        )
      ).click();
      const dir = join(root, '03_Referenzen');
      // The copies land through temporary siblings; count the finished files.
      const listed = () =>
        readdirSync(dir)
          .filter((n) => !n.startsWith('.'))
          .sort();
      await until_(() => listed().length === 3 && listed().includes('Photo.png'), 10000, 'three files in the folder');
      const names = listed();
      assert.ok(names.includes('Photo.png'), names.join(', '));
      assert.equal(readFileSync(join(dir, 'Plan.pdf'), 'utf8'), 'old plan');
      const copy = names.find((n) => n !== 'Plan.pdf' && n.endsWith('.pdf'));
      assert.ok(copy, names.join(', '));
      assert.equal(readFileSync(join(dir, copy), 'utf8'), 'new plan');
      await shot(driver, 'projects-explorer');
    });
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});
