// The page as a user works in it, in the real window with real key events,
// asserting the vault on disk: Escape closing what is innermost first (the
// find bar and the link list before the note), "[[" typed in full mode
// becoming a link, a day and month without a year never landing in the past,
// trashed tasks coming back at their own lines, texts that name things as
// the user named them, and the focus, menus and drags of task rows. The vault
// speaks German; screenshots in both themes at both window sizes.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until } from 'selenium-webdriver';
import { themeShots } from './settingsSupport.mjs';
import { WAIT, chord, openNote, press } from './support.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const GERMAN = { '.nimbra/settings.json': JSON.stringify({ version: 10, locale: 'de' }) };
const SIZES = [
  [1024, 640],
  [1440, 900],
];

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const x11 = (...args) => spawnSync('python3', [helper, ...args]).status;
const read = (root, path) => readFileSync(join(root, path), 'utf8');
const located = (driver, css, what) => driver.wait(until.elementLocated(By.css(css)), WAIT.dialog, what);
const shown = async (driver, css) => (await driver.findElements(By.css(css))).length > 0;
const gone = (driver, css, what) => until_(async () => !(await shown(driver, css)), WAIT.dialog, what);

function onDisk(root, path, want, what) {
  return until_(() => read(root, path) === want, WAIT.dialog, what).catch((e) => {
    e.message += `; on disk: ${JSON.stringify(read(root, path))}`;
    throw e;
  });
}

// The window at both sizes, each in the light and the dark theme.
async function sizedShots(driver, name) {
  for (const [width, height] of SIZES) {
    await driver.manage().window().setRect({ width, height });
    await themeShots(driver, `${name}-${width}`);
  }
  await driver.manage().window().setRect({ width: 1440, height: 900 });
}

// The list view showing, or "editor" while a note's text is shown.
const activeView = (driver) =>
  driver.executeScript(`
    const list = document.querySelector('.fill[data-view]');
    if (list) return list.dataset.view;
    const note = [...document.querySelectorAll('[data-note-path] .cm-content')].some((el) => el.getClientRects().length > 0);
    return note ? 'editor' : null;`);

async function showView(driver, digit, type) {
  await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, digit));
  await until_(async () => (await activeView(driver)) === type, WAIT.dialog, `the ${type} view`);
}

// The completion list once it shows `label` chosen and has been open a moment
// (a list takes keys only a little after it opened).
async function chosenOption(driver, label) {
  const chosen = By.css('.cm-tooltip-autocomplete:not(.cm-tooltip-autocomplete-disabled) li[aria-selected="true"]');
  await until_(
    async () => {
      const options = await driver.findElements(chosen);
      return options.length === 1 && (await options[0].getText()).includes(label);
    },
    WAIT.dialog,
    `the completion list with "${label}" chosen`,
  );
  await new Promise((r) => setTimeout(r, 500));
}

test('Escape closes the find bar and the link list before it leaves the note; "[[" typed in full mode writes a link', async () => {
  const files = { ...GERMAN, '00_Inbox.md': '# Inbox\n', 'Notes/Draft.md': '# Draft\n\n', 'Notes/Roof Repair.md': '# Roof Repair\n' };
  await inNewVault(files, async (driver, root) => {
    await showView(driver, '1', 'inbox');
    const area = await openNote(driver, 'Draft', 'Notes/Draft.md');
    await area.click();
    await chord(driver, [Key.CONTROL], Key.END);
    await press(driver, '*bold* and [[Roo');
    await chosenOption(driver, 'Roof Repair');
    // The first Escape closes the list alone: the note stays, and typing on
    // opens the list again.
    await press(driver, Key.ESCAPE);
    await gone(driver, '.cm-tooltip-autocomplete', 'the completion list closed');
    assert.equal(await activeView(driver), 'editor', 'Escape on the link list left the note');
    await press(driver, 'f');
    await chosenOption(driver, 'Roof Repair');
    await press(driver, Key.ENTER);
    await onDisk(root, 'Notes/Draft.md', '# Draft\n\n\\*bold\\* and [[Roof Repair]]', 'the typed link on disk');

    // The find bar: Escape closes it and the focus is back in the note.
    await chord(driver, [Key.CONTROL], 'f');
    const bar = await located(driver, '[data-note-path="Notes/Draft.md"] .cm-search', 'no find bar');
    // It speaks the page's language.
    const words = await bar.getText();
    for (const word of ['Weiter', 'Zurück', 'Alle', 'Groß-/Kleinschreibung', 'Regulärer Ausdruck', 'Ganzes Wort', 'Alle ersetzen']) {
      assert.ok(words.includes(word), `the find bar lacks "${word}": ${JSON.stringify(words)}`);
    }
    assert.equal(await bar.findElement(By.css('input[name="search"]')).getAttribute('placeholder'), 'Suchen');
    assert.equal(await bar.findElement(By.css('button[name="close"]')).getAttribute('aria-label'), 'Schließen');
    await sizedShots(driver, 'at-work-find-bar');
    await press(driver, Key.ESCAPE);
    await gone(driver, '.cm-search', 'the find bar closed');
    assert.equal(await activeView(driver), 'editor', 'Escape on the find bar left the note');
    // Only the next Escape returns to where the note was opened from.
    await press(driver, Key.ESCAPE);
    await until_(async () => (await activeView(driver)) === 'inbox', WAIT.dialog, 'back in the inbox');
  });
});

const pad = (n) => String(n).padStart(2, '0');

test('a capture with a day and month that passed this year is due next year', async () => {
  await inNewVault({ ...GERMAN, '00_Inbox.md': '# Inbox\n' }, async (driver, root) => {
    // Yesterday's day and month; in January, the last days of December are
    // the case the capture once got wrong.
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    const nextYear = yesterday.getFullYear() + 1;
    const word = `${yesterday.getDate()}.${yesterday.getMonth() + 1}.`;
    await showView(driver, '1', 'inbox');
    const input = await located(driver, '[data-view="inbox"] .capture input', 'no capture field');
    await input.click();
    await press(driver, `Zelt abholen :${word}`, Key.ENTER);
    const due = `${nextYear}-${pad(yesterday.getMonth() + 1)}-${pad(yesterday.getDate())}`;
    const line = new RegExp(`^# Inbox\\n- \\[ \\] Zelt abholen 📅 ${due} \\^id-[0-9a-f]{10}\\n$`);
    await until_(() => line.test(read(root, '00_Inbox.md')), WAIT.dialog, `the capture due ${due}`).catch((e) => {
      e.message += `; on disk: ${JSON.stringify(read(root, '00_Inbox.md'))}`;
      throw e;
    });
  });
});

function rowOf(driver, text) {
  return driver.wait(until.elementLocated(By.xpath(`//li[contains(@class, 'task-row')][.//*[text()='${text}']]`)), WAIT.dialog, `no row "${text}"`);
}

async function undoToast(driver) {
  const undo = await located(driver, '.toast .toast-action', 'no toast with Undo');
  await undo.click();
}

test('Undo puts trashed tasks back at their own lines, under their heading', async () => {
  const note = [
    '# Packliste',
    '',
    '## Küche',
    '- [ ] Topf einpacken #packen',
    '- [ ] Gaskocher prüfen #packen',
    '- [ ] Teller zählen #packen',
    '',
    '## Zelt',
    '- [ ] Heringe kaufen #packen',
    '- [ ] Plane flicken #packen',
    '',
  ].join('\n');
  await inNewVault({ ...GERMAN, 'Notes/Camp.md': note }, async (driver, root) => {
    const context = await driver.wait(
      until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='packen']]")),
      WAIT.start,
      'no context row',
    );
    await context.click();
    // One task from its menu.
    const one = await rowOf(driver, 'Gaskocher prüfen');
    await driver.actions().contextClick(one).perform();
    await (await located(driver, '[role="menu"] .danger', 'no task menu')).click();
    await onDisk(root, 'Notes/Camp.md', note.replace('- [ ] Gaskocher prüfen #packen\n', ''), 'the trashed line gone');
    await undoToast(driver);
    await onDisk(root, 'Notes/Camp.md', note, 'the line back at its place');

    // Two at once, from the selection's menu, once the list shows the line
    // again (it hears of the restore from the watcher).
    await gone(driver, '.toast .toast-action', 'the first toast gone');
    const rows = () => driver.executeScript(`return [...document.querySelectorAll('.task-row .text')].map((b) => b.textContent.trim()).join(',')`);
    await until_(
      async () => (await rows()) === 'Topf einpacken,Gaskocher prüfen,Teller zählen,Heringe kaufen,Plane flicken',
      WAIT.dialog,
      'the list with the line back',
    );
    const first = await rowOf(driver, 'Topf einpacken');
    const second = await rowOf(driver, 'Teller zählen');
    await driver
      .actions()
      .keyDown(Key.CONTROL)
      .move({ origin: first })
      .press()
      .release()
      .move({ origin: second })
      .press()
      .release()
      .keyUp(Key.CONTROL)
      .perform();
    const selected = () =>
      driver.executeScript(`return [...document.querySelectorAll('.task-row.selected .text')].map((b) => b.textContent.trim()).join(',')`);
    await until_(async () => (await selected()) === 'Topf einpacken,Teller zählen', WAIT.dialog, 'the two rows selected');
    // The menu of the selection, where a right press opens it (the driver's
    // right click also clicks, which would end the selection).
    await driver.executeScript(
      `const r = arguments[0].getBoundingClientRect();
       arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 40, clientY: r.top + r.height / 2 }));`,
      second,
    );
    const bulkTrash = By.xpath("//*[@role='menu']//button[contains(@class, 'danger')][contains(., '2 Aufgaben in den Papierkorb')]");
    await (await driver.wait(until.elementLocated(bulkTrash), WAIT.dialog, 'no selection menu')).click();
    await onDisk(
      root,
      'Notes/Camp.md',
      note.replace('- [ ] Topf einpacken #packen\n', '').replace('- [ ] Teller zählen #packen\n', ''),
      'both lines gone',
    );
    await undoToast(driver);
    await onDisk(root, 'Notes/Camp.md', note, 'both lines back at their places');
  });
});

test('the trash list and the toasts name things as the user wrote them', async () => {
  const files = {
    ...GERMAN,
    '00_Inbox.md': '# Inbox\n\n- [ ] Ask Jonas for the tent #calls #Home\n',
    '01_Projekte/Home/Roof/Roof.md': '# Roof\n',
    '02_Bereiche/Home/Home.md': '# Home\n',
  };
  await inNewVault(files, async (driver, root) => {
    await showView(driver, '1', 'inbox');
    const row = await rowOf(driver, 'Ask Jonas for the tent');
    await driver.actions().contextClick(row).perform();
    await (await located(driver, '[role="menu"] .danger', 'no task menu')).click();
    await onDisk(root, '00_Inbox.md', '# Inbox\n\n', 'the task trashed');

    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, 'k'));
    await (await located(driver, '.palette input', 'no palette')).sendKeys('Papierkorb');
    await located(driver, '.palette .hit', 'no trash action');
    await press(driver, Key.ENTER);
    const entry = await located(driver, '[data-dialog="vault-trash"] tbody tr', 'no trash list');
    // The dialog fades in; its text counts as shown once it is opaque.
    await until_(async () => /Ask Jonas for the tent #calls #Home/.test(await entry.getText()), WAIT.dialog, 'the trashed task in the list');
    await sizedShots(driver, 'at-work-trash-list');
    await (await located(driver, '[data-dialog="vault-trash"] tbody tr button', 'no restore button')).click();
    const toast = await located(driver, '.toast-success', 'no restore toast');
    await until_(async () => /Ask Jonas for the tent #calls #Home/.test(await toast.getText()), WAIT.dialog, 'the restored task in the toast');
    await onDisk(root, '00_Inbox.md', '# Inbox\n\n- [ ] Ask Jonas for the tent #calls #Home\n', 'the task restored');
    await press(driver, Key.ESCAPE);
    await gone(driver, '[data-dialog="vault-trash"]', 'the trash list stayed');

    // A project named with a blank is toasted by that name.
    await driver.executeScript(`window.dispatchEvent(new CustomEvent('nb:open-add-project', { detail: { area: 'Home' } }))`);
    await located(driver, '#new-project-title', 'no new-project dialog');
    const name = await located(driver, '.dlg label:nth-of-type(2) input', 'no name field');
    await name.sendKeys('garden shed', Key.ENTER);
    await until_(
      async () => {
        const toasts = await driver.findElements(By.css('.toast-success'));
        for (const t of toasts) if (/„garden shed“|“garden shed”/.test(await t.getText())) return true;
        return false;
      },
      WAIT.dialog,
      'the toast naming "garden shed"',
    );
    assert.ok(existsSync(join(root, '01_Projekte/Home/garden_shed')), 'the project folder');

    // The menu's "switch vault": the folder chooser is titled in the page's
    // language; closing it keeps this vault.
    await driver.executeScript(`window.__nbBridgeReceive(JSON.stringify({ kind: 'event', event: 'menu://vault-switch', payload: null }))`);
    await until_(() => x11('check', 'Vault-Ordner wählen') === 0, WAIT.dialog, 'the folder chooser titled "Vault-Ordner wählen"');
    assert.equal(x11('close', 'Vault-Ordner wählen'), 0);
    await until_(() => x11('check', 'Vault-Ordner wählen') !== 0, WAIT.dialog, 'the folder chooser closed');
    await showView(driver, '1', 'inbox');
  });
});

const focusedText = (driver) => driver.executeScript(`return document.activeElement?.textContent.trim() ?? null`);

test('the focus returns to the row and the control that opened things; menus take arrow keys; a drag selects no text', async () => {
  const files = { ...GERMAN, '00_Inbox.md': '# Inbox\n\n- [ ] Zelt abholen\n- [ ] Heringe kaufen\n', '02_Bereiche/Home/Home.md': '# Home\n' };
  await inNewVault(files, async (driver) => {
    await showView(driver, '1', 'inbox');
    // Escape in a task's edit field: the row's text has the focus.
    await (await (await rowOf(driver, 'Zelt abholen')).findElement(By.css('.text'))).click();
    await located(driver, '.task-row input', 'no edit field');
    await press(driver, Key.ESCAPE);
    await gone(driver, '.task-row input', 'the edit field closed');
    await until_(async () => (await focusedText(driver)) === 'Zelt abholen', WAIT.dialog, 'the focus on the row');

    // The palette gives the focus back to what had it.
    await chord(driver, [Key.CONTROL], 'k');
    await located(driver, '.palette input', 'no palette');
    await press(driver, Key.ESCAPE);
    await gone(driver, '.palette', 'the palette closed');
    await until_(async () => (await focusedText(driver)) === 'Zelt abholen', WAIT.dialog, 'the focus back on the row');

    // The sidebar's "+" menu by keys: Enter opens it, ArrowDown and Enter
    // take the second item, Escape closes it onto its button.
    const plus = await located(driver, 'button[aria-label="Hinzufügen"]', 'no + button');
    await driver.executeScript('arguments[0].focus()', plus);
    await press(driver, Key.ENTER);
    await located(driver, '.popover [role="menuitem"]', 'no + menu');
    await until_(async () => (await focusedText(driver)) === 'Neuer Bereich', WAIT.dialog, 'the first item focused');
    await press(driver, Key.ARROW_DOWN);
    await until_(async () => (await focusedText(driver)) === 'Neues Projekt', WAIT.dialog, 'the second item focused');
    await press(driver, Key.ESCAPE);
    await gone(driver, '.popover', 'the menu closed');
    assert.equal(await driver.executeScript('return document.activeElement === arguments[0]', plus), true, 'the focus on the + button');
    await press(driver, Key.ENTER);
    await located(driver, '.popover [role="menuitem"]', 'no + menu');
    await press(driver, Key.ARROW_DOWN);
    await press(driver, Key.ENTER);
    await located(driver, '#new-project-title', 'ArrowDown and Enter opened no new-project dialog');
    // The area field opens its list of areas; Escape closes that first.
    await located(driver, '.dlg .suggestions', 'no list of areas');
    await press(driver, Key.ESCAPE);
    await gone(driver, '.dlg .suggestions', 'the list of areas closed');
    await press(driver, Key.ESCAPE);
    await gone(driver, '#new-project-title', 'the dialog closed');

    // A drag from one row over the other selects no text.
    const from = await (await rowOf(driver, 'Zelt abholen')).getRect();
    const to = await (await rowOf(driver, 'Heringe kaufen')).getRect();
    await driver
      .actions()
      .move({ x: Math.round(from.x + 4), y: Math.round(from.y + from.height / 2) })
      .press()
      .move({ x: Math.round(to.x + to.width - 20), y: Math.round(to.y + to.height / 2), duration: 200 })
      .move({ x: 600, y: 20, duration: 200 })
      .release()
      .perform();
    assert.equal(await driver.executeScript('return String(window.getSelection())'), '', 'the drag selected text');
  });
});
