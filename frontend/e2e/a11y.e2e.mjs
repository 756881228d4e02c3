// What assistive technology reads of the main views, in the real window: no
// control without a name, no interactive element inside another, lists and
// tab lists holding what their roles promise.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { seriousViolations } from './axe.mjs';
import { WAIT, openNote } from './support.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

const VAULT = {
  '00_Inbox.md': '# Inbox\n\n- [ ] Call the plumber #calls\n- [ ] Sort the receipts\n',
  '01_Projekte/Home/Garden/Garden.md': '# Garden\n\nBeds and seeds.\n',
  '01_Projekte/Home/Garden/Garden-Tasks.md': `- [ ] Buy seeds #errands 📅 ${today}\n- [x] Dig beds\n`,
  '02_Bereiche/Home/Home.md': '# Home\n',
  '02_Bereiche/Home/Plan.md': '# Plan\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [ ] Paint the fence #home ☀️\n',
  '03_Referenzen/Docs/Manual.md': '# Manual\n',
};

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', keys]).status, 0, `keys ${keys}`);

const clickFirst = (driver, css) => driver.executeScript('const el = document.querySelector(arguments[0]); el?.click(); return !!el;', css);

// Each view by the sidebar row that shows it, and what shows once it is there.
const VIEWS = [
  ['inbox', '.sidebar .pinned .sb-row:nth-of-type(1)', '[data-view="inbox"] .task-row'],
  ['today', '.sidebar .pinned .sb-row:nth-of-type(2)', '[data-view="today"]'],
  ['context', '.sidebar section:nth-of-type(1) .sb-row', '[data-view="context"] .task-row'],
  ['board', '.sidebar section:nth-of-type(2) .sb-row', '[data-view="projects-active"] .card'],
  ['area', '.sidebar section:nth-of-type(3) .sb-row', '[data-view="para-explorer"]'],
];

test('the main views have no serious or critical accessibility violation', { timeout: 600000 }, async () => {
  await inNewVault(VAULT, async (driver) => {
    const faults = [];
    const check = async (name) => {
      // The views fade in; the rules read what has settled.
      await new Promise((r) => setTimeout(r, 600));
      faults.push(...(await seriousViolations(driver)).map((v) => `${name}: ${v}`));
    };
    await driver.wait(until.elementLocated(By.css('.sidebar .pinned .sb-row')), WAIT.start, 'no sidebar');
    for (const [name, row, shown] of VIEWS) {
      assert.ok(await clickFirst(driver, row), `no sidebar row for ${name}`);
      await driver.wait(until.elementLocated(By.css(shown)), WAIT.dialog, `${name} never showed`);
      await check(name);
    }
    // A project, from the board.
    await clickFirst(driver, VIEWS[3][1]);
    await driver.wait(until.elementLocated(By.css('[data-view="projects-active"] .card')), WAIT.dialog, 'no card');
    await clickFirst(driver, '[data-view="projects-active"] .card');
    await driver.wait(until.elementLocated(By.css('[data-view="project"]')), WAIT.dialog, 'the project never showed');
    await check('project');
    // A note with a table and a task, in the editor.
    await openNote(driver, 'Plan', '02_Bereiche/Home/Plan.md');
    await check('editor');
    // The settings dialog.
    press('Control_L+comma');
    await driver.wait(until.elementLocated(By.css('#settings-title')), WAIT.dialog, 'no settings dialog');
    await check('settings');
    press('Escape');
    await until_(async () => (await driver.findElements(By.css('#settings-title'))).length === 0, WAIT.dialog, 'the settings closed');
    assert.deepEqual(faults, []);
  });
});
