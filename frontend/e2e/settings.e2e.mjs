// The settings, about and statistics dialogs in the real window, opened from
// the native menu: the language choice relabels the page and the menu and is
// stored in the vault; the about box and the statistics show the right figures.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { themeShots } from './settingsSupport.mjs';
import { WAIT } from './support.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);
const text = (driver, css) => driver.findElement(By.css(css)).getAttribute('textContent');

const VAULT = {
  '00_Inbox.md': '# Inbox\n\n- [ ] one\n- [ ] two [[Plan]]\n',
  'Notes/Plan.md': '# Plan\n\n- [x] done\n\nSee [[Inbox]].\n',
};

test('Deutsch from the settings relabels the page and the menu and lands in the vault', async () => {
  await inNewVault(VAULT, async (driver, root) => {
    await driver.executeScript(`
      window.__menuLabels = [];
      const invoke = window.nbBridge.invoke.bind(window.nbBridge);
      window.nbBridge.invoke = (cmd, args) => {
        if (cmd === 'set_app_menu_locale') window.__menuLabels.push(args.labels);
        return invoke(cmd, args);
      };`);
    press('Control_L+comma');
    const title = await driver.wait(until.elementLocated(By.css('#settings-title')), WAIT.dialog, 'no settings dialog');
    // The dialog fades in: its text reads as empty until it is drawn visible.
    await driver.wait(until.elementTextIs(title, 'Settings'), WAIT.dialog, 'the settings title');
    await themeShots(driver, 'settings-general');
    for (const section of ['tasks', 'templates', 'changelog']) {
      await driver.findElement(By.css(`[data-section="${section}"]`)).click();
      await driver.wait(until.elementLocated(By.css(`[data-pane="${section}"]`)), WAIT.dialog);
      await themeShots(driver, `settings-${section}`);
    }
    await driver.findElement(By.css('[data-section="general"]')).click();
    const language = await driver.wait(until.elementLocated(By.css('[data-pane="general"] select')), WAIT.dialog);
    await language.findElement(By.css('option[value="de"]')).click();
    await driver.wait(until.elementTextIs(title, 'Einstellungen'), WAIT.dialog);
    assert.equal(await text(driver, '[data-section="changelog"]'), 'Änderungen');
    const labels = await until_(
      () => driver.executeScript('return window.__menuLabels.find((l) => l.settings === "Einstellungen…") ?? null'),
      WAIT.dialog,
      'German menu labels',
    );
    assert.equal(labels.vaultStats, 'Statistik…');
    await until_(() => JSON.parse(readFileSync(join(root, '.nimbra/settings.json'), 'utf8')).locale === 'de', WAIT.dialog, 'locale in the vault');
  });
});

test('the about box and the statistics show the version and the last scan', async () => {
  await inNewVault(VAULT, async (driver, root) => {
    // The application menu's first item is the about box.
    press('F10', 'Down', 'Return');
    const version = await driver.wait(until.elementLocated(By.css('.about-version')), WAIT.dialog, 'no about box');
    await driver.wait(until.elementTextIs(version, 'Version 0.8.33'), WAIT.dialog, 'the about box version');
    assert.equal(await text(driver, '#about-title'), 'Nimbra');
    await themeShots(driver, 'about');
    press('Escape');
    await driver.wait(async () => (await driver.findElements(By.css('.about-version'))).length === 0, WAIT.dialog);

    // Vault menu: Scan, Show in file manager, Statistics.
    press('F10', 'Right', 'Right', 'Down', 'Down', 'Down', 'Return');
    await driver.wait(until.elementLocated(By.css('#vault-stats-title')), WAIT.dialog, 'no statistics dialog');
    const figure = (name) => text(driver, `[data-figure="${name}"]`);
    // The boot seeds the PARA layout, whose notes count too.
    const notes = readdirSync(root, { recursive: true }).filter((p) => p.endsWith('.md') && !p.startsWith('.nimbra'));
    assert.equal(await figure('files'), `${notes.length} files`);
    assert.equal(await figure('tasks'), '3 tasks');
    assert.equal(await figure('wikilinks'), '2 wikilinks');
    assert.match(await figure('lastScan'), /^Last scanned in \d+ ms$/);
    await driver.findElement(By.xpath("//button[text()='Scan now']")).click();
    await driver.wait(until.elementLocated(By.xpath("//*[contains(@class,'toast')][contains(., 'files · 3 tasks')]")), WAIT.dialog);
    await themeShots(driver, 'vault-stats');
  });
});
