// The editor's keys next to what full mode hides, in the real window, each
// case asserting the bytes on disk after the autosave: select-all in a table
// cell, Backspace and Delete after a mode change, tables behind a list's or
// quote's prefix, Home and Ctrl+Home before hidden marks, a fence's language,
// text after a tag, a keystroke during a running save, and undo of lines with
// their own line ends.

import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { chord, openNote, press } from './support.mjs';
import { inNewVault, shot, until_ } from './vaults.mjs';

const big = Array.from({ length: 26000 }, (_, i) => `Line ${i + 1} of a long note, with a few more words.`).join('\n') + '\n';

const notes = {
  'Notes/Roof.md': '# Roof Repair Costs\n\n| Item | Cost |\n| --- | ---: |\n| Tiles | 480 € |\n',
  'Notes/Front.md': '---\ntitle: Demo note\ntags: [a]\n---\nbody\n',
  'Notes/Link.md': 'See [the guide](https://example.org/install) now\n',
  'Notes/InList.md': '- item\n\n  | a | b |\n  |---|---|\n  | 1 | 2 |\n',
  'Notes/InQuote.md': 'x\n\n> | a | b |\n> |---|---|\n> | 1 | 2 |\n',
  'Notes/Blank.md': 'x\n\n | a | b |\n |---|---|\n | 1 | 2 |\n',
  'Notes/Code.md': 'a\n`x` y',
  'Notes/Strong.md': 'a\n**x** y',
  'Notes/Dash.md': 'a\n-x',
  'Notes/Fence.md': '```bash\nls\n```\n',
  'Notes/Tar.md': '# tar\n\nmore\n',
  'Notes/Tag.md': 'the roof #calls\n',
  'Notes/Mixed.md': 'a\r\nb\nc\rd\r\ne\n',
  'Notes/Big.md': big,
};

const toggleMode = (driver) => chord(driver, [Key.CONTROL, Key.SHIFT], 'e');

function onDisk(root, path, want, what) {
  const file = join(root, path);
  const test = typeof want === 'function' ? want : (text) => text === want;
  return until_(() => test(readFileSync(file, 'utf8')), 30000, `${what}: ${path} on disk`);
}

test('keys next to hidden marks change only what the user sees, on disk', async () => {
  await inNewVault(notes, async (driver, root) => {
    // Ctrl+A in a cell selects the cell's text alone.
    await openNote(driver, 'Roof', 'Notes/Roof.md');
    const cell = (row, col) =>
      driver.wait(until.elementLocated(By.css(`[data-note-path="Notes/Roof.md"] .cm-nb-table [data-row="${row}"][data-col="${col}"]`)), 20000);
    await (await cell(0, 0)).click();
    await driver.wait(until.elementLocated(By.css('.cm-nb-cell-editing')), 20000);
    await chord(driver, [Key.CONTROL], 'a');
    await press(driver, 'Z', Key.ESCAPE);
    await onDisk(root, 'Notes/Roof.md', (t) => t.startsWith('# Roof Repair Costs\n\n| Item') && /\n\| Z +\| 480 € \|\n$/.test(t), 'Ctrl+A in a cell');
    await (await cell(0, 1)).click();
    await driver.wait(until.elementLocated(By.css('.cm-nb-cell-editing')), 20000);
    await press(driver, 'X');
    await chord(driver, [Key.CONTROL], 'a');
    await press(driver, 'Y', Key.ESCAPE);
    await onDisk(root, 'Notes/Roof.md', (t) => t.startsWith('# Roof Repair Costs\n\n| Item') && /\n\| Z +\| +Y \|\n$/.test(t), 'a second cell');
    await shot(driver, 'editor-keys-table');

    // Backspace and Delete after switching from source to full mode with the
    // cursor inside what full mode hides.
    const front = await openNote(driver, 'Front', 'Notes/Front.md');
    await front.click();
    await toggleMode(driver);
    await toggleMode(driver);
    await chord(driver, [Key.CONTROL], Key.HOME);
    await press(driver, Key.ARROW_DOWN, Key.END, ...Array(5).fill(Key.ARROW_LEFT));
    await toggleMode(driver);
    await press(driver, Key.BACK_SPACE, Key.DELETE);
    await onDisk(root, 'Notes/Front.md', '---\ntitle: Demo note\ntags: [a]\n---\nody\n', 'front matter after the toggle');

    const link = await openNote(driver, 'Link', 'Notes/Link.md');
    await link.click();
    await toggleMode(driver);
    await toggleMode(driver);
    await chord(driver, [Key.CONTROL], Key.HOME);
    await press(driver, Key.END, ...Array(8).fill(Key.ARROW_LEFT));
    await toggleMode(driver);
    await press(driver, Key.BACK_SPACE);
    await onDisk(root, 'Notes/Link.md', 'See [the guid](https://example.org/install) now\n', 'a link address after the toggle');

    // Tables behind a prefix: a cell edit, Tab to the next cell, Escape.
    for (const [name, head, p] of [
      ['InList', '- item\n\n', '  '],
      ['InQuote', 'x\n\n', '> '],
      ['Blank', 'x\n\n', ' '],
    ]) {
      const path = `Notes/${name}.md`;
      await openNote(driver, name, path);
      const first = await driver.wait(until.elementLocated(By.css(`[data-note-path="${path}"] .cm-nb-table td[data-col="0"]`)), 20000);
      await first.click();
      await driver.wait(until.elementLocated(By.css('.cm-nb-cell-editing[data-col="0"]')), 20000);
      await press(driver, 'x', Key.TAB);
      await driver.wait(until.elementLocated(By.css(`[data-note-path="${path}"] .cm-nb-cell-editing[data-col="1"]`)), 20000, 'the next cell');
      await press(driver, '9', Key.ESCAPE);
      const want = `${head}${p}| a   | b   |\n${p}| --- | --- |\n${p}| 1x  | 29  |\n`;
      await onDisk(root, path, want, `a table ${name}`);
    }
    await shot(driver, 'editor-keys-quoted-table');

    // Home then Backspace joins the line to the one above.
    for (const [name, want] of [
      ['Code', 'a`x` y'],
      ['Strong', 'a**x** y'],
      ['Dash', 'a-x'],
    ]) {
      const area = await openNote(driver, name, `Notes/${name}.md`);
      await area.click();
      await chord(driver, [Key.CONTROL], Key.END);
      await press(driver, Key.HOME, Key.BACK_SPACE);
      await onDisk(root, `Notes/${name}.md`, want, 'Home and Backspace');
    }

    // The fence line with the cursor shows its language: End, Backspace and typing act on it.
    const fence = await openNote(driver, 'Fence', 'Notes/Fence.md');
    await fence.click();
    await chord(driver, [Key.CONTROL], Key.HOME);
    await press(driver, Key.END, Key.BACK_SPACE, 'x');
    await onDisk(root, 'Notes/Fence.md', '```basx\nls\n```\n', 'the fence line');
    await driver.wait(until.elementLocated(By.css('[data-note-path="Notes/Fence.md"] .cm-nb-code-lang')), 20000);

    // Ctrl+Home lands behind the heading's marks.
    const tar = await openNote(driver, 'Tar', 'Notes/Tar.md');
    await tar.click();
    await chord(driver, [Key.CONTROL], Key.END);
    await chord(driver, [Key.CONTROL], Key.HOME);
    await press(driver, 'New ');
    await onDisk(root, 'Notes/Tar.md', '# New tar\n\nmore\n', 'Ctrl+Home and typing');

    // Text after a tag is text; Backspace takes one character.
    const tag = await openNote(driver, 'Tag', 'Notes/Tag.md');
    await tag.click();
    await chord(driver, [Key.CONTROL], Key.HOME);
    await press(driver, Key.END, 'x', Key.BACK_SPACE, Key.BACK_SPACE);
    await onDisk(root, 'Notes/Tag.md', 'the roof #call\n', 'typing after a tag');

    // Undo after deleting lines brings back their own line ends.
    const mixed = await openNote(driver, 'Mixed', 'Notes/Mixed.md');
    await mixed.click();
    await chord(driver, [Key.CONTROL], Key.HOME);
    await press(driver, Key.ARROW_DOWN);
    await chord(driver, [Key.SHIFT], Key.ARROW_DOWN);
    await chord(driver, [Key.SHIFT], Key.ARROW_DOWN);
    await press(driver, Key.BACK_SPACE);
    await onDisk(root, 'Notes/Mixed.md', 'a\r\nd\r\ne\n', 'the deleted lines');
    await chord(driver, [Key.CONTROL], 'z');
    await onDisk(root, 'Notes/Mixed.md', notes['Notes/Mixed.md'], 'the undone deletion');

    // A Backspace while the save of "x" runs is saved after it.
    const bigArea = await openNote(driver, 'Big', 'Notes/Big.md');
    await bigArea.click();
    await chord(driver, [Key.CONTROL], Key.END);
    await driver.executeScript(`
      const content = document.querySelector('[data-note-path="Notes/Big.md"] .cm-content');
      window.__nbBackspaced = false;
      const watch = new MutationObserver(() => {
        if (!document.querySelector('.status-dot.saving')) return;
        watch.disconnect();
        content.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true, cancelable: true }));
        window.__nbBackspaced = true;
      });
      watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });`);
    await press(driver, 'x');
    await until_(() => driver.executeScript('return window.__nbBackspaced'), 30000, 'the Backspace during the save');
    await onDisk(root, 'Notes/Big.md', big + 'x', 'the save the Backspace came during');
    await onDisk(root, 'Notes/Big.md', (t) => t === big, 'the text after the Backspace during the save');
    await until_(async () => (await driver.findElements(By.css('.status-dot'))).length === 0, 30000, 'a clean status');
    await shot(driver, 'editor-keys-big');
  });
});
