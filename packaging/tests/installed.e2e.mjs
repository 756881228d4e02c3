// The program unpacked from its package (NIMBRA_BIN), in the real window: it
// starts, opens a vault, and exports a note to PDF and to DOCX through the
// editor's export menu and the save dialog, with its own typesetting helper.
// Run by package_test.sh, which provides the display and the driver.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readlinkSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from '../../frontend/node_modules/selenium-webdriver/index.js';
import { WAIT, openNote, programPid } from '../../frontend/e2e/support.mjs';
import { inNewVault, until_ } from '../../frontend/e2e/vaults.mjs';

const x11 = fileURLToPath(new URL('../../frontend/e2e/x11.py', import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const NOTE = [
  '# Wochenplan',
  '',
  'Siehe `printf`(3) und **wichtig**(wirklich); dann weiter.',
  '',
  '| Tag | Aufgabe |',
  '|---|---|',
  '| Montag | Einkauf |',
  '',
].join('\n');

const windowShown = (title) => spawnSync('python3', [x11, 'check', title]).status === 0;

// Exports the open note through the export menu's item `index` (0 PDF, 1
// DOCX) and accepts the save dialog's proposal: the note's name in the
// program's working folder. Returns the written file.
async function exportThroughDialog(driver, index, file) {
  assert.ok(!existsSync(file), `${file} exists before the export`);
  await driver.findElement(By.css('.export-btn')).click();
  const items = await driver.wait(until.elementsLocated(By.css('.export-menu .export-item')), WAIT.dialog);
  await items[index].click();
  await until_(() => windowShown('Save'), WAIT.dialog, 'the save dialog');
  // Return takes the proposed name; repeated while the dialog is still up, in
  // case a key came before the dialog had its focus.
  await until_(async () => {
    if (!windowShown('Save')) return true;
    spawnSync('python3', [x11, 'keys', 'Save', 'Return']);
    await sleep(500);
    return false;
  }, WAIT.dialog, 'the save dialog taking the proposed name');
  await until_(() => existsSync(file), WAIT.dialog, `the exported ${file}`);
  return file;
}

const output = (command, args) => {
  const ran = spawnSync(command, args, { encoding: 'utf8' });
  assert.equal(ran.status, 0, `${command}: ${ran.stderr}`);
  return ran.stdout.replace(/\s+/g, ' ');
};

test('the unpacked program opens a vault and exports a note to PDF and DOCX', async () => {
  await inNewVault({ 'Notes/Wochenplan.md': NOTE }, async (driver) => {
    const folder = readlinkSync(`/proc/${programPid(driver)}/cwd`);
    const pdf = join(folder, 'Wochenplan.pdf');
    const docx = join(folder, 'Wochenplan.docx');
    try {
      await openNote(driver, 'Wochenplan', 'Notes/Wochenplan.md');

      await exportThroughDialog(driver, 0, pdf);
      const pdfText = output('pdftotext', ['-enc', 'UTF-8', pdf, '-']);
      for (const expected of ['Wochenplan', 'Siehe printf(3) und wichtig(wirklich); dann weiter.', 'Tag', 'Aufgabe', 'Montag', 'Einkauf'])
        assert.ok(pdfText.includes(expected), `${expected} in the PDF: ${pdfText}`);

      await exportThroughDialog(driver, 1, docx);
      const docxText = output('pandoc', ['-f', 'docx', '-t', 'plain', docx]);
      for (const expected of ['Siehe printf(3) und wichtig(wirklich); dann weiter.', 'Montag', 'Einkauf'])
        assert.ok(docxText.includes(expected), `${expected} in the DOCX: ${docxText}`);
    } finally {
      rmSync(pdf, { force: true });
      rmSync(docx, { force: true });
    }
  });
});
