// Spell checking in the real window against a fake Ollama server on
// 127.0.0.1: the project's switch in the assistant pane, a misspelt line
// underlined once the cursor leaves it (its answer held back while lines are
// typed above it), no request for lines that did not change, marks that stay
// on their words, and a chosen suggestion written to the note on disk.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { startFakeModels } from './fakeModels.mjs';
import { WAIT } from './support.mjs';
import { themeShots } from './settingsSupport.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const PROJECT = '01_Projekte/Work/Site';
const NOTE = `${PROJECT}/Site.md`;
const FILES = {
  '00_Inbox.md': '# Inbox\n',
  [NOTE]: 'We will recieve teh files.\n\nAll good here.\nThe end.\n',
  [`${PROJECT}/Site-Tasks.md`]: '- [ ] Draft the sitemap\n',
  '02_Bereiche/Work/Work.md': '# Work\n',
  '.nimbra/settings.json': JSON.stringify({ version: 10, ui: { ki: { provider: 'ollama', ollamaModel: 'llama3.2' } } }),
};

// The fake model's corrections: each known misspelling in the text sent.
const KNOWN = { recieve: ['receive'], teh: ['the', 'tea'] };
const correctionsFor = (text) =>
  Object.entries(KNOWN)
    .filter(([wrong]) => text.includes(wrong))
    .map(([original, suggestions]) => ({ original, suggestions }));

const sentText = (request) => request.body.messages.find((m) => m.role === 'user')?.content;

async function openProject(driver) {
  await driver.wait(until.elementLocated(By.css('.sb-row, .rail')), WAIT.start);
  await until_(async () => (await driver.findElements(By.css('.boot-overlay'))).length === 0, WAIT.start, 'the loading overlay gone');
  const row = await driver.wait(
    until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='Active']]")),
    WAIT.dialog,
    'no board row',
  );
  await driver.executeScript('arguments[0].click()', row);
  const card = await driver.wait(until.elementLocated(By.css(`.card[data-folder="${PROJECT}"]`)), WAIT.dialog, 'no project card');
  await card.click();
  return driver.wait(until.elementLocated(By.css(`[data-note-path="${NOTE}"] .cm-content`)), WAIT.dialog, 'the note never opened');
}

const markWords = (driver) => driver.executeScript(`return [...document.querySelectorAll('.cm-nb-spell-error')].map((m) => m.textContent)`);
const lineTexts = (driver) => driver.executeScript(`return [...document.querySelectorAll('.cm-content .cm-line')].map((l) => l.textContent)`);
const checking = async (driver) => (await driver.findElements(By.css('.statusbar.working'))).length > 0;

test('a misspelt line is underlined once left, unchanged lines are not sent again, and a chosen suggestion is saved', async () => {
  let release = () => {};
  const held = new Promise((r) => (release = r));
  const fake = await startFakeModels({
    pieceDelayMs: 30,
    answer: async (request) => {
      const text = sentText(request) ?? '';
      // The first check of the misspelt line waits until the test lets it go.
      if (text.includes('recieve') && fake.chatRequests('ollama').length === 1) await held;
      return [JSON.stringify(correctionsFor(text))];
    },
  });
  const sent = () => fake.chatRequests('ollama');
  try {
    await inNewVault(
      FILES,
      async (driver, root) => {
        await openProject(driver);

        // The switch in the assistant pane turns the check on for this project.
        await (await driver.findElement(By.css('.rail-btn[aria-label="AI"]'))).click();
        const toggle = await driver.wait(until.elementLocated(By.css('.ki-spell-switch')), WAIT.dialog, 'no spell-check switch');
        assert.equal(await toggle.getAttribute('title'), 'Background spell-check: off');
        await toggle.click();
        await until_(
          () => JSON.parse(readFileSync(join(root, '.nimbra/settings.json'), 'utf8')).ui?.ki?.scanProjects?.includes(PROJECT),
          WAIT.dialog,
          'the project in scanProjects',
        );
        await until_(async () => (await toggle.getAttribute('title')) === 'Background spell-check: on', WAIT.dialog, 'the switch on');
        await themeShots(driver, 'spell-switch');

        // Into the first line, then off it: the line goes to the model.
        const first = await driver.findElement(By.css(`[data-note-path="${NOTE}"] .cm-line`));
        await first.click();
        await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
        await until_(() => sent().length === 1, WAIT.dialog, 'the line sent');
        const [request] = sent();
        assert.equal(sentText(request), 'We will recieve teh files.');
        assert.equal(request.body.messages[0].role, 'system');
        assert.match(request.body.messages[0].content, /^You are a meticulous spelling and grammar checker\./);
        assert.equal(request.body.model, 'llama3.2');

        // While the answer is held back, a line is typed above the checked one.
        await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys('top line', Key.ENTER).perform();
        await until_(async () => (await lineTexts(driver))[0] === 'top line', WAIT.dialog, 'the line typed above');
        release();
        await until_(async () => (await markWords(driver)).join() === 'recieve,teh', WAIT.dialog, 'the marks on their words');
        assert.deepEqual((await lineTexts(driver)).slice(0, 2), ['top line', 'We will recieve teh files.']);
        await until_(async () => !(await checking(driver)), WAIT.dialog, 'the check over');
        // Leaving "top line" while the check ran sent nothing; it goes now.
        assert.equal(sent().length, 1);

        // Every other line once, each waited for.
        const leave = async (key, expectSent) => {
          const before = sent().length;
          await driver.actions().sendKeys(key).perform();
          if (!expectSent) return;
          await until_(() => sent().length === before + 1, WAIT.dialog, 'a line sent');
          await until_(async () => !(await checking(driver)), WAIT.dialog, 'the check over');
        };
        await leave(Key.ARROW_UP, false); // the checked line, unchanged
        await leave(Key.ARROW_DOWN, true); // "top line"
        await leave(Key.ARROW_DOWN, false);
        await leave(Key.ARROW_DOWN, false); // the blank line
        await leave(Key.ARROW_DOWN, true); // "All good here."
        await leave(Key.ARROW_DOWN, true); // "The end."
        assert.deepEqual(sent().map(sentText), ['We will recieve teh files.', 'top line', 'All good here.', 'The end.']);

        // Up and down over lines that did not change: nothing goes out.
        for (const key of [Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN]) {
          await driver.actions().sendKeys(key).perform();
        }
        await new Promise((r) => setTimeout(r, 1500));
        assert.equal(sent().length, 4);

        // A new line above the marks: they stay on their words.
        await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys('intro', Key.ENTER).perform();
        await until_(async () => (await lineTexts(driver))[0] === 'intro', WAIT.dialog, 'the second line typed above');
        assert.deepEqual(await markWords(driver), ['recieve', 'teh']);
        await until_(async () => !(await checking(driver)), WAIT.dialog, 'the check of the new line over');
        await themeShots(driver, 'spell-mark');

        // The popup on "teh": its first suggestion goes into the note and onto disk.
        const mark = await driver.findElement(By.xpath("//span[contains(@class, 'cm-nb-spell-error')][text()='teh']"));
        await mark.click();
        const popup = await driver.wait(until.elementLocated(By.css('.spell-popup')), WAIT.dialog, 'no spell popup');
        const items = await popup.findElements(By.css('.spell-item'));
        const offered = await Promise.all(items.map(async (i) => (await i.findElement(By.css('.spell-to'))).getText()));
        assert.deepEqual(offered, ['the', 'tea']);
        assert.equal(await (await popup.findElement(By.css('.spell-item.top .spell-from'))).getText(), 'teh');
        await themeShots(driver, 'spell-popup');
        await items[0].click();
        await until_(async () => (await markWords(driver)).join() === 'recieve', WAIT.dialog, 'the chosen word unmarked');
        const expected = 'intro\ntop line\nWe will recieve the files.\n\nAll good here.\nThe end.\n';
        await until_(() => readFileSync(join(root, NOTE), 'utf8') === expected, WAIT.dialog, 'the correction on disk');
        assert.deepEqual(readFileSync(join(root, NOTE)), Buffer.from(expected, 'utf8'));
      },
      fake.env,
    );
  } finally {
    await fake.stop();
  }
});
