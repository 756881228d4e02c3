// Other programs writing an open note the ways real tools do: rewriting it in
// place, checking out an older version, writing it in parts, moving or
// deleting its folder; and the conflict dialog's choices with the disk
// changing under them. Every check reads the bytes on disk.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, ftruncateSync, openSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openNote, WAIT } from './support.mjs';
import { inNewVault, shot, until_ } from './vaults.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function typeAtEnd(area, text) {
  await area.click();
  await area.sendKeys(Key.chord(Key.CONTROL, Key.END));
  await area.sendKeys(text);
}

// The text the editor of `path` shows, line by line.
async function shownText(driver, path) {
  const text = await driver.executeScript(
    'const el = document.querySelector(arguments[0]); return el ? el.innerText : null',
    `[data-note-path="${path}"] .cm-content`,
  );
  return text === null ? null : text.trim();
}

// How many elements match `css` now (read in the page: an element that goes
// away while the driver looks at it is no error).
function count(driver, css) {
  return driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
}

// Waits until the page has taken the reply of the save that put `text` into
// `file`: the note's status shows nothing unsaved any more.
async function savedByPage(driver, path, file, text) {
  await until_(() => readFileSync(file, 'utf8') === text, WAIT.dialog, `the save of ${path}`);
  await until_(
    async () => (await count(driver, `[data-note-path="${path}"] .status-dot`)) === 0,
    WAIT.dialog,
    `the page taking the reply of the save of ${path}`,
  );
}

function git(root, ...args) {
  const r = spawnSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@t', ...args], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, `git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

test("a note rewritten in place keeps the other program's text; a checkout of an older version stands", async () => {
  await inNewVault({ 'Notes/InPlace.md': 'base\n', 'Notes/Checkout.md': 'first\n' }, async (driver, root) => {
    // The program's own write just before, so its latest own text is fresh.
    const inPlace = join(root, 'Notes/InPlace.md');
    const area = await openNote(driver, 'InPlace', 'Notes/InPlace.md');
    await typeAtEnd(area, 'mine');
    await until_(() => readFileSync(inPlace, 'utf8') === 'base\nmine', WAIT.dialog, 'the own save');
    // A tool that truncates the note, thinks for a moment, then writes into
    // the same file: the blank file is its work, not an echo to overwrite.
    const fd = openSync(inPlace, 'r+');
    ftruncateSync(fd, 0);
    await sleep(2000);
    writeSync(fd, 'rewritten in place\n');
    closeSync(fd);
    await until_(
      async () => (await shownText(driver, 'Notes/InPlace.md')) === 'rewritten in place',
      WAIT.dialog,
      'the editor taking the rewritten text',
    );
    assert.equal(readFileSync(inPlace, 'utf8'), 'rewritten in place\n');

    // A version control checkout of an earlier own version: the program wrote
    // it once, but longer ago than its echo window.
    const checkout = join(root, 'Notes/Checkout.md');
    git(root, 'init', '-q', '-b', 'main');
    const second = await openNote(driver, 'Checkout', 'Notes/Checkout.md');
    await typeAtEnd(second, 'older');
    await savedByPage(driver, 'Notes/Checkout.md', checkout, 'first\nolder');
    git(root, 'add', 'Notes/Checkout.md');
    git(root, 'commit', '-q', '-m', 'older');
    git(root, 'branch', 'older');
    const olderSaved = Date.now();
    await typeAtEnd(second, ' newer');
    await until_(() => readFileSync(checkout, 'utf8') === 'first\nolder newer', WAIT.dialog, 'the second own save');
    git(root, 'commit', '-q', '-am', 'newer');
    await sleep(Math.max(0, olderSaved + 11000 - Date.now()));
    git(root, 'checkout', '-q', 'older');
    await until_(
      async () => (await shownText(driver, 'Notes/Checkout.md')) === 'first\nolder',
      WAIT.dialog,
      'the editor taking the checked-out text',
    );
    await shot(driver, 'outside-checkout');
    assert.equal(readFileSync(checkout, 'utf8'), 'first\nolder');
    assert.equal(git(root, 'status', '--porcelain', '--', 'Notes/Checkout.md'), '', 'the checkout stays as it was');
  });
});

test('a folder renamed under an open note takes the tab along; a deleted one leaves the text in the tab; neither path comes back', async () => {
  await inNewVault({ 'Notes/Typing.md': 'base\n', 'Gone/Deleted.md': 'gone\n' }, async (driver, root) => {
    const area = await openNote(driver, 'Typing', 'Notes/Typing.md');
    // The folder goes while the typed words wait for their save.
    await typeAtEnd(area, 'typed');
    renameSync(join(root, 'Notes'), join(root, 'Notes-renamed'));
    const moved = join(root, 'Notes-renamed/Typing.md');
    await until_(() => readFileSync(moved, 'utf8') === 'base\ntyped', WAIT.dialog, 'the typed words in the moved note');
    const followed = await driver.findElement(By.css('[data-note-path="Notes-renamed/Typing.md"] .cm-content'));
    await typeAtEnd(followed, ' more');
    await until_(() => readFileSync(moved, 'utf8') === 'base\ntyped more', WAIT.dialog, 'later words in the moved note');
    assert.equal(existsSync(join(root, 'Notes')), false, 'the old folder stays gone');

    const doomed = await openNote(driver, 'Deleted', 'Gone/Deleted.md');
    await typeAtEnd(doomed, 'kept');
    rmSync(join(root, 'Gone'), { recursive: true });
    const orphan = await driver.wait(until.elementLocated(By.css('[data-view="orphan"] textarea')), WAIT.dialog);
    await until_(async () => (await orphan.getAttribute('value')) === 'gone\nkept', WAIT.dialog, 'the typed text in the tab');
    await shot(driver, 'outside-folder-deleted');
    // Saves of the gone note were answered before the tab turned: nothing
    // brought the folder back.
    assert.equal(existsSync(join(root, 'Gone')), false, 'the deleted folder stays gone');
  });
});

// The text of the dialog's disk column.
async function shownDisk(driver) {
  const text = await driver.executeScript(
    `return [...document.querySelectorAll('[data-dialog="conflict"] .cell.disk')].map((c) => c.innerText).join('\\n')`,
  );
  return text.trim();
}

// The files below .nimbra/backups holding `text`.
function backupsHolding(root, text) {
  const dir = join(root, '.nimbra/backups');
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && readFileSync(join(e.parentPath ?? e.path, e.name), 'utf8') === text)
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

// Presses a button of the conflict dialog with the keyboard.
async function press(driver, action) {
  const button = await driver.findElement(By.css(`[data-dialog="conflict"] [data-action="${action}"]`));
  await driver.wait(until.elementIsEnabled(button), WAIT.dialog);
  await button.sendKeys(Key.ENTER);
}

test('each choice of the conflict dialog overwrites only the version it showed, and keeps the one it overwrites', async () => {
  await inNewVault({ 'Notes/Mine.md': 'base\n', 'Notes/Theirs.md': 'base\n' }, async (driver, root) => {
    for (const [name, side] of [
      ['Mine', 'keep-local'],
      ['Theirs', 'accept-external'],
    ]) {
      const file = join(root, `Notes/${name}.md`);
      const area = await openNote(driver, name, `Notes/${name}.md`);
      await typeAtEnd(area, 'mine');
      writeFileSync(file, 'theirs one\n');
      await driver.wait(until.elementLocated(By.css('[data-dialog="conflict"]')), WAIT.dialog);
      // "Show both": the disk column follows the disk while the dialog is open.
      await press(driver, 'show-both');
      await until_(async () => (await shownDisk(driver)) === 'theirs one', WAIT.dialog, 'the first outside version in the dialog');
      writeFileSync(file, 'theirs two\n');
      await until_(async () => (await shownDisk(driver)) === 'theirs two', WAIT.dialog, 'the second outside version in the dialog');
      // A third version lands just before the choice: the choice is not
      // carried out over it unseen; the dialog shows it instead (or had
      // shown it already).
      writeFileSync(file, 'theirs three\n');
      await press(driver, side);
      await until_(
        async () => (await count(driver, '[data-dialog="conflict"]')) === 0 || (await shownDisk(driver)) === 'theirs three',
        WAIT.dialog,
        'the dialog closed or showing the third version',
      );
      if ((await count(driver, '[data-dialog="conflict"]')) > 0) {
        assert.equal(readFileSync(file, 'utf8'), 'theirs three\n', 'nothing written over a version the dialog did not show');
        await press(driver, side);
      }
      await driver.wait(async () => (await count(driver, '[data-dialog="conflict"]')) === 0, WAIT.dialog);
      if (side === 'keep-local') {
        await until_(() => readFileSync(file, 'utf8') === 'base\nmine', WAIT.dialog, 'the local text on disk');
        assert.equal(backupsHolding(root, 'theirs three\n').length, 1, 'the overwritten disk version among the backups');
      } else {
        await until_(async () => (await shownText(driver, `Notes/${name}.md`)) === 'theirs three', WAIT.dialog, 'the editor taking the disk version');
        assert.equal(readFileSync(file, 'utf8'), 'theirs three\n');
        assert.equal(backupsHolding(root, 'base\nmine').length, 1, 'the dropped local text among the backups');
      }
      await driver.wait(until.elementLocated(By.xpath("//*[contains(., 'kept among the backups: .nimbra/backups/')]")), WAIT.dialog);
      await shot(driver, `outside-conflict-${side}`);
    }
  });
});

test('a note written in two parts is taken over only once it is whole', async () => {
  await inNewVault({ 'Notes/Parts.md': 'saved before\n' }, async (driver, root) => {
    const file = join(root, 'Notes/Parts.md');
    await openNote(driver, 'Parts', 'Notes/Parts.md');
    const half = 'first half of the new text';
    const whole = `${half}, and the second half\n`;
    const fd = openSync(file, 'r+');
    ftruncateSync(fd, 0);
    writeSync(fd, half);
    // While the writer pauses, the editor must not show the half.
    const seen = new Set();
    const pauseEnd = Date.now() + 800;
    while (Date.now() < pauseEnd) {
      seen.add(await shownText(driver, 'Notes/Parts.md'));
      await sleep(50);
    }
    writeSync(fd, whole.slice(half.length));
    closeSync(fd);
    await until_(
      async () => {
        const shown = await shownText(driver, 'Notes/Parts.md');
        seen.add(shown);
        return shown === whole.trim();
      },
      WAIT.dialog,
      'the editor taking the whole text',
    );
    assert.ok(!seen.has(half), 'the half-written text was never taken over');
    const area = await driver.findElement(By.css('[data-note-path="Notes/Parts.md"] .cm-content'));
    await typeAtEnd(area, 'mine');
    await until_(() => readFileSync(file, 'utf8') === `${whole}mine`, WAIT.dialog, 'the typed words after the whole text');
  });
});
