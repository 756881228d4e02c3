// The working page in the real window: the start screens, a note typed into
// and saved byte for byte, an outside edit under unsaved text, closing with
// unsaved text, the recovery of a journal entry after a killed program, and
// the editor's checkboxes, full-mode typing, tables, code highlighting, links
// and the keys at hidden prefixes, and a list's scroll position kept per tab.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until } from 'selenium-webdriver';
import { openNote, programPid, startProgram, WAIT } from './support.mjs';
import { appSettings, inNewVault, makeVault, shot, startInVault, until_ } from './vaults.mjs';

const x11 = fileURLToPath(new URL('./x11.py', import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function typeAtEnd(area, text) {
  await area.click();
  await area.sendKeys(Key.chord(Key.CONTROL, Key.END));
  await area.sendKeys(text);
}

async function withProgram(body) {
  const driver = await startProgram();
  try {
    await body(driver);
  } finally {
    await driver.quit().catch(() => {});
  }
}

test('a first start shows the welcome screen; a last vault that is gone shows the missing-folder hint', async () => {
  rmSync(appSettings(), { force: true });
  const root = makeVault({ 'a.md': 'a' });
  await withProgram(async (driver) => {
    await driver.wait(until.elementLocated(By.css('[data-screen="welcome"]')), 10000);
    assert.ok(await driver.findElement(By.id('pick-vault')).isDisplayed());
    await shot(driver, 'shell-welcome');
  });
  writeFileSync(appSettings(), JSON.stringify({ last_vault: root }));
  rmSync(root, { recursive: true, force: true });
  await withProgram(async (driver) => {
    const hint = await driver.wait(until.elementLocated(By.css('[data-screen="error"] [data-hint]')), 10000);
    assert.equal(await hint.getAttribute('data-hint'), 'missing');
    await shot(driver, 'shell-error');
  });
});

test('a vault whose tree reaches the page in parts shows all of it: the tree, the sidebar folders, the finder', async () => {
  // Enough notes that the reply of list_tree is cut into parts of 1 MiB (src/app/reply_parts.hpp).
  const files = {};
  for (let f = 0; f < 40; f++) {
    for (let n = 0; n < 250; n++)
      files[`03_Referenzen/Ordner ${String(f).padStart(2, '0')}/Notiz mit einem recht langen Namen ${f}-${n}.md`] = `# ${f}-${n}\n`;
  }
  files['03_Referenzen/Ordner 39/Zuletzt gelistet.md'] = '# Zuletzt gelistet\n\nDer letzte Teil.\n';
  await inNewVault(files, async (driver) => {
    const listed = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.nbBridge.invoke('list_tree').then((t) => done({
        paths: t.entries.filter((e) => e.kind === 'file' && e.path.startsWith('03_Referenzen/')).map((e) => e.path),
        parts: window.__nbStartTrace.calls.filter((c) => c.cmd === 'list_tree (part)').length,
      }), (e) => done({ error: String(e) }));`);
    assert.equal(listed.error, undefined);
    assert.ok(listed.parts >= 2, `the tree came in ${listed.parts} further parts`);
    assert.deepEqual(new Set(listed.paths), new Set(Object.keys(files)));

    await driver.executeScript(`window.dispatchEvent(new CustomEvent('nb:expand-sidebar-section', { detail: { section: 'references' } }))`);
    await until_(
      async () =>
        (await driver.findElements(By.xpath(`//nav[contains(@class,'sidebar')]//span[@class='label' and text()='Ordner 39']`))).length === 1,
      10000,
      'the last folder in the sidebar',
    );
    await shot(driver, 'shell-tree-in-parts');
    await openNote(driver, 'Zuletzt gelistet', '03_Referenzen/Ordner 39/Zuletzt gelistet.md');
  });
});

test('typing saves byte for byte after the pause, CRLF kept; an outside edit under unsaved text asks which side to keep', async () => {
  await inNewVault(
    {
      'Notes/Plain.md': '# Plain\n\nfirst line\n',
      'Notes/Windows.md': '# Windows\r\n\r\nzeile eins\r\n',
      'Notes/Mine.md': 'base\n',
      'Notes/Theirs.md': 'base\n',
    },
    async (driver, root) => {
      const plain = await openNote(driver, 'Plain', 'Notes/Plain.md');
      await typeAtEnd(plain, 'typed ü');
      const want = '# Plain\n\nfirst line\ntyped ü';
      await until_(() => readFileSync(join(root, 'Notes/Plain.md'), 'utf8') === want, 5000, 'the plain note on disk');

      const crlf = await openNote(driver, 'Windows', 'Notes/Windows.md');
      await typeAtEnd(crlf, `zwei${Key.ENTER}drei`);
      const wantCrlf = Buffer.from('# Windows\r\n\r\nzeile eins\r\nzwei\r\ndrei', 'utf8');
      await until_(() => readFileSync(join(root, 'Notes/Windows.md')).equals(wantCrlf), 5000, 'the CRLF note on disk');
      await shot(driver, 'shell-note');

      for (const [name, side, want] of [
        ['Mine', 'keep-local', 'base\nmine'],
        ['Theirs', 'accept-external', 'theirs\n'],
      ]) {
        const file = join(root, `Notes/${name}.md`);
        const area = await openNote(driver, name, `Notes/${name}.md`);
        await typeAtEnd(area, 'mine');
        writeFileSync(file, 'theirs\n');
        const button = await driver.wait(until.elementLocated(By.css(`[data-dialog="conflict"] [data-action="${side}"]`)), 10000);
        await shot(driver, `shell-conflict-${side}`);
        await button.click();
        await until_(() => readFileSync(file, 'utf8') === want, 30000, `the ${side} text on disk`);
        // Asked in the page: an element found as the dialog goes away is no error.
        await until_(() => driver.executeScript(`return !document.querySelector('[data-dialog="conflict"]')`), 30000, 'the dialog closed');
        await sleep(1500);
        assert.equal(readFileSync(file, 'utf8'), want, 'nothing overwrites the choice later');
      }
    },
  );
});

test('closing the window with unsaved text saves it first', async () => {
  const root = makeVault({ 'Notes/Close.md': 'before\n' });
  try {
    const driver = await startInVault(root);
    try {
      const area = await openNote(driver, 'Close', 'Notes/Close.md');
      await typeAtEnd(area, 'unsaved');
      assert.equal(spawnSync('python3', [x11, 'close', 'Nimbra']).status, 0);
      await until_(() => spawnSync('python3', [x11, 'check', 'Nimbra']).status !== 0, 30000, 'the window to close');
      assert.equal(readFileSync(join(root, 'Notes/Close.md'), 'utf8'), 'before\nunsaved');
    } finally {
      await driver.quit().catch(() => {});
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the text of a killed program is offered at the next start and restores to a copy', async () => {
  const root = makeVault({ 'Notes/Crash.md': 'base\n' });
  const file = join(root, 'Notes/Crash.md');
  try {
    const first = await startInVault(root);
    try {
      const area = await openNote(first, 'Crash', 'Notes/Crash.md');
      // An outside edit holds the save back; the journal keeps the typed text.
      await typeAtEnd(area, 'rescued');
      writeFileSync(file, 'outside\n');
      await first.wait(until.elementLocated(By.css('[data-dialog="conflict"]')), 10000);
      await sleep(300);
      process.kill(programPid(first), 'SIGKILL');
    } finally {
      await first.quit().catch(() => {});
    }
    assert.equal(readFileSync(file, 'utf8'), 'outside\n');

    await withProgram(async (driver) => {
      const restore = await driver.wait(
        until.elementLocated(By.css('[data-dialog="recovery"] [data-path="Notes/Crash.md"] [data-action="restore"]')),
        15000,
      );
      await driver.wait(until.elementIsVisible(restore), 5000);
      await shot(driver, 'shell-recovery');
      await restore.click();
      // Named in the page's language.
      const copy = join(root, 'Notes/Crash (Recovered).md');
      await until_(() => existsSync(copy), 5000, 'the restored copy');
      assert.equal(readFileSync(copy, 'utf8'), 'base\nrescued');
      assert.equal(readFileSync(file, 'utf8'), 'outside\n', 'the note itself is never overwritten');
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('ticking a checkbox in the editor changes only its box on disk', async () => {
  const text = '# Check\r\n\r\n- [ ] first #home\r\n- [ ] second\r\n';
  await inNewVault({ 'Notes/Check.md': text }, async (driver, root) => {
    await openNote(driver, 'Check', 'Notes/Check.md');
    const box = await driver.wait(
      until.elementLocated(By.css('[data-note-path="Notes/Check.md"] .cm-nb-checkbox-input')),
      8000,
      'no checkbox widget',
    );
    await box.click();
    const want = text.replace('- [ ] first', '- [x] first');
    await until_(() => readFileSync(join(root, 'Notes/Check.md'), 'utf8') === want, 5000, 'the ticked note on disk');
    await shot(driver, 'shell-editor-checkbox');
  });
});

test('typing in full mode never makes Markdown; a table cell edited in place re-formats its table on disk', async () => {
  await inNewVault(
    {
      'Notes/Escape.md': '# Escape\n\n',
      'Notes/Stock.md': '# Stock\n\n| Item | Qty |\n| --- | --- |\n| a\\|b | 1 |\n\nafter\n',
    },
    async (driver, root) => {
      const area = await openNote(driver, 'Escape', 'Notes/Escape.md');
      await typeAtEnd(area, '- a *b* [c] | d');
      const escaped = '# Escape\n\n\\- a \\*b\\* \\[c] \\| d';
      await until_(() => readFileSync(join(root, 'Notes/Escape.md'), 'utf8') === escaped, 5000, 'the escaped text on disk');

      await openNote(driver, 'Stock', 'Notes/Stock.md');
      const cell = await driver.wait(
        until.elementLocated(By.css('[data-note-path="Notes/Stock.md"] .cm-nb-table td[data-row="0"][data-col="0"]')),
        8000,
        'no table widget',
      );
      assert.equal(await cell.getText(), 'a|b', 'the cell shows its pipe unescaped');
      await cell.click();
      await driver.wait(until.elementLocated(By.css('.cm-nb-cell-editing[data-col="0"]')), 5000);
      await driver.switchTo().activeElement().sendKeys('c', Key.TAB);
      // Tab commits the cell and opens the next one in the re-created table.
      await driver.wait(until.elementLocated(By.css('.cm-nb-cell-editing[data-col="1"]')), 5000, 'the next cell');
      await driver.switchTo().activeElement().sendKeys(Key.BACK_SPACE, '42', Key.ESCAPE);
      const table = '# Stock\n\n| Item  | Qty |\n| ----- | --- |\n| a\\|bc | 42  |\n\nafter\n';
      await until_(() => readFileSync(join(root, 'Notes/Stock.md'), 'utf8') === table, 5000, 'the re-formatted table on disk');
      await shot(driver, 'shell-editor-table');
    },
  );
});

test('fenced code is highlighted in the window, line comments included', async () => {
  await inNewVault(
    {
      'Notes/Code.md': '# Code\n\n```js\n// a note\nlet x = 1;\n```\n\n```sql\n-- a note\nselect 1;\n```\n',
    },
    async (driver) => {
      await openNote(driver, 'Code', 'Notes/Code.md');
      const styles = await until_(
        () =>
          driver.executeScript(`
          const lines = [...document.querySelectorAll('[data-note-path="Notes/Code.md"] .cm-line')];
          const styleOf = (text) => lines.find((l) => l.textContent === text)?.querySelector('[style]')?.getAttribute('style');
          const found = [styleOf('// a note'), styleOf('-- a note')];
          return found.every(Boolean) && found;`),
        8000,
        'highlighted comment lines',
      );
      for (const style of styles) assert.match(style, /--syntax-comment/);
      const copy = await driver.findElement(By.css('[data-note-path="Notes/Code.md"] .cm-nb-code-copy svg'));
      assert.ok((await copy.getRect()).width > 0, 'the copy button draws its icon');
    },
  );
});

test('a list keeps its scroll position while another tab is in front', async () => {
  const tasks = Array.from({ length: 80 }, (_, i) => `- [ ] errand number ${i + 1}`).join('\n');
  await inNewVault({ '00_Inbox.md': `# Inbox\n\n${tasks}\n` }, async (driver) => {
    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.ALT, '1'));
    // The list draws its rows as far as the window shows and keeps the room of the rest.
    await driver.wait(until.elementLocated(By.xpath("//*[contains(text(), '80 unprocessed')]")), 10000, 'the inbox list');
    await driver.wait(until.elementLocated(By.xpath("//*[text()='errand number 1']")), 10000, 'its first row');
    const scrollTop = () => driver.executeScript(`return document.querySelector('.fill[data-view="inbox"]')?.scrollTop ?? -1`);
    // The room of the rows not drawn yet is measured a frame after the first ones stand.
    await until_(
      async () =>
        driver.executeScript(`const f = document.querySelector('.fill[data-view="inbox"]'); return !!f && f.scrollHeight - f.clientHeight >= 900;`),
      20000,
      'room to scroll the list by 900 pixels',
    );
    await driver.executeScript(
      `const f = document.querySelector('.fill[data-view="inbox"]'); f.scrollTop = 900; f.dispatchEvent(new Event('scroll'));`,
    );
    assert.equal(await scrollTop(), 900);
    await driver.findElement(By.css('.bar button.new')).click();
    await until_(async () => (await driver.findElements(By.css('[role="tab"]'))).length === 2, 20000, 'a second tab');
    await driver.findElement(By.css('[role="tab"]')).click();
    await until_(async () => (await scrollTop()) === 900, 20000, 'the first tab scrolled back to where it was');
  });
});

test('in full mode Home lands at the text of a task or numbered line, and Backspace there takes the prefix apart', async () => {
  await inNewVault({ 'Notes/M.md': '# M\n\n## Sub\n\n1. numbered\n- [ ] other\n' }, async (driver, root) => {
    const area = await openNote(driver, 'M', 'Notes/M.md');
    await area.click();
    const press = async (...keys) => {
      const actions = driver.actions();
      for (const k of keys) actions.sendKeys(k);
      await actions.perform();
    };
    const chord = async (mod, key) => driver.actions().keyDown(mod).sendKeys(key).keyUp(mod).perform();
    await chord(Key.CONTROL, Key.END);
    await press(Key.ARROW_UP, Key.END, Key.HOME, 'Q', Key.ARROW_UP, Key.END, Key.HOME, 'W');
    const typed = '# M\n\n## Sub\n\n1. Wnumbered\n- [ ] Qother\n';
    await until_(() => readFileSync(join(root, 'Notes/M.md'), 'utf8') === typed, 5000, 'the typed text after the prefixes');
    await chord(Key.CONTROL, Key.HOME);
    // Down from the line start keeps column 0, inside the hidden marks.
    await press(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.BACK_SPACE);
    const lowered = '# M\n\n# Sub\n\n1. Wnumbered\n- [ ] Qother\n';
    await until_(() => readFileSync(join(root, 'Notes/M.md'), 'utf8') === lowered, 5000, 'the heading one level lower');
  });
});

test('in full mode the link command takes a typed target and completes it from the notes', async () => {
  await inNewVault({ 'Notes/Link.md': '# Link\n\nsee ', 'Notes/Roof Repair.md': '# Roof Repair\n' }, async (driver, root) => {
    const area = await openNote(driver, 'Link', 'Notes/Link.md');
    await area.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).sendKeys('k').keyUp(Key.CONTROL).perform();
    await driver.actions().sendKeys('Roof').perform();
    // Enter takes the completion once the list shows the typed target chosen
    // and has been open a moment (a list takes keys only a little after it
    // opened); before that it would break the line.
    const chosen = By.css('.cm-tooltip-autocomplete:not(.cm-tooltip-autocomplete-disabled) li[aria-selected="true"]');
    await until_(
      async () => {
        const options = await driver.findElements(chosen);
        return options.length === 1 && (await options[0].getText()).includes('Roof Repair');
      },
      WAIT.dialog,
      'the completion list with "Roof Repair" chosen',
    );
    await sleep(500);
    await driver.actions().sendKeys(Key.ENTER).perform();
    const want = '# Link\n\nsee [[Roof Repair]]';
    const file = join(root, 'Notes/Link.md');
    await until_(() => readFileSync(file, 'utf8') === want, WAIT.dialog, 'the completed link on disk').catch((e) => {
      e.message += `; on disk: ${JSON.stringify(readFileSync(file, 'utf8'))}`;
      throw e;
    });
    await driver.wait(
      until.elementLocated(By.css('[data-note-path="Notes/Link.md"] .cm-nb-wikilink[data-target="Roof Repair"]')),
      WAIT.dialog,
      'the link rendered in the note',
    );
  });
});
