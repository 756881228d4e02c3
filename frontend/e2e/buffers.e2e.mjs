// What is typed is never lost: a program killed at a random moment of steady
// typing loses at most the last moments and the next start offers back the
// rest; signals and the end of the session bus save like a quit; keys typed
// as the conflict dialog comes up reach the editor; a vault folder that went
// away is named in the window and its unsaved text kept; a second program
// keeps the first one's unsaved text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { Builder, By, Key, until } from 'selenium-webdriver';
import { NIMBRA_BIN, WAIT, openNote, programPid, programRunning } from './support.mjs';
import { inNewVault, makeVault, shot, startInVault, until_, workingPage } from './vaults.mjs';
import { startPrivateBus } from './privateBus.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The journal copy is written at most this long after the first key it lacks.
const JOURNAL_DEADLINE_MS = 700;
// What the copy itself takes to reach the disk once it is written: the bridge,
// a worker and the file system of a machine that may be very busy.
const PASSAGE_MS = 1000;

// Names the palette tells apart at once, one a run.
const WORDS = [
  'alpha',
  'bravo',
  'charlie',
  'delta',
  'echo',
  'foxtrot',
  'golf',
  'hotel',
  'india',
  'juliet',
  'kilo',
  'lima',
  'mike',
  'november',
  'oscar',
  'papa',
  'quebec',
  'romeo',
  'sierra',
  'tango',
];

// The text typed into run `i`: letters and blanks, so that any loss or
// reordering shows as a text that is no prefix of it.
const typedText = (i) => Array.from({ length: 400 }, (_, k) => (k % 7 === 6 ? ' ' : 'abcdefghijklmnopqrstuvwxyz'[(k + i) % 26])).join('');

// Waits until this start's listing of the journal has answered; then the
// recovery dialog shows, or there was nothing to offer.
async function listingDone(driver) {
  await driver.wait(
    () => driver.executeScript(`return !!window.__nbStartTrace?.calls.some((c) => c.cmd === 'journal_list_pending')`),
    WAIT.start,
    'the start never listed the journal',
  );
}

// Restores what the start offers for `path` and answers the copy's text, or
// null when nothing is offered for it.
async function restoreOffered(driver, root, path) {
  await listingDone(driver);
  // The listing has removed what it does not offer; the dialog for what it
  // kept may still be on its way.
  if (journaled(root, path) === null) return null;
  const row = await driver.wait(
    until.elementLocated(By.css(`[data-dialog="recovery"] [data-path="${path}"] [data-action="restore"]`)),
    WAIT.dialog,
    `no offer for ${path}`,
  );
  await driver.wait(until.elementIsVisible(row), WAIT.dialog);
  await row.click();
  const copy = join(root, path.replace(/\.md$/, ' (Recovered).md'));
  await until_(() => existsSync(copy), WAIT.dialog, `the restored copy of ${path}`);
  await driver.wait(() => driver.executeScript(`return !document.querySelector('[data-dialog="recovery"]')`), WAIT.dialog);
  return readFileSync(copy, 'utf8');
}

test('a program killed during steady typing loses at most the last moments, and the next start offers the rest', async () => {
  const runs = Number(process.env.E2E_KILL_RUNS ?? 20);
  const base = 'Typed:\n';
  const files = {};
  const runName = (i) => `Kill ${WORDS[i % WORDS.length]}${i >= WORDS.length ? i : ''}`;
  for (let i = 0; i < runs; i++) files[`Notes/${runName(i)}.md`] = base;
  const root = makeVault(files);
  const results = [];
  let previous = null;
  try {
    for (let i = 0; i <= runs; i++) {
      const driver = await startInVault(root);
      try {
        if (previous) {
          const offered = await restoreOffered(driver, root, previous.path);
          const disk = readFileSync(join(root, previous.path), 'utf8');
          results.push({ ...previous, offered, disk });
        }
        if (i === runs) break;
        const path = `Notes/${runName(i)}.md`;
        const area = await openNote(driver, runName(i), path);
        await area.click();
        await area.sendKeys(Key.chord(Key.CONTROL, Key.END));
        // The kill comes at a random moment 1.5 to 6 s into the typing.
        const killAfter = 1500 + Math.random() * 4500;
        const text = typedText(i);
        const sentAt = [];
        let killedAt = 0;
        const started = Date.now();
        const pid = programPid(driver);
        for (let k = 0; k < text.length && !killedAt; k++) {
          if (Date.now() - started >= killAfter) {
            killedAt = Date.now();
            process.kill(pid, 'SIGKILL');
            break;
          }
          await area.sendKeys(text[k]);
          // The key reached the page no later than its call came back.
          sentAt.push(Date.now());
          await sleep(40);
        }
        assert.ok(killedAt, 'the kill came before the text ran out');
        previous = { path, text, sentAt, killedAt };
      } catch (e) {
        await shot(driver, `buffers-kill-${i}`).catch(() => {});
        throw e;
      } finally {
        await driver.quit().catch(() => {});
      }
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }

  const report = [];
  for (const r of results) {
    const full = base + r.text;
    const kept = [r.offered, r.disk].filter((t) => t !== null);
    for (const t of kept) assert.ok(full.startsWith(t), `${r.path}: a kept text is no prefix of what was typed: ${JSON.stringify(t)}`);
    const survived = Math.max(...kept.map((t) => t.length)) - base.length;
    // Every key that had reached the page this long before the kill must be back.
    const bound = r.killedAt - JOURNAL_DEADLINE_MS - PASSAGE_MS;
    const due = r.sentAt.filter((t) => t <= bound).length;
    const lostMs = survived < r.sentAt.length ? r.killedAt - r.sentAt[survived] : 0;
    report.push(
      `${r.path}: ${r.sentAt.length} keys, ${survived} kept (${r.offered === null ? 'disk' : 'offered'}), oldest lost ${lostMs} ms before the kill`,
    );
    assert.ok(
      survived >= due,
      `${r.path}: ${r.sentAt.length - survived} keys lost, the oldest typed ${lostMs} ms before the kill\n${report.join('\n')}`,
    );
  }
  console.log(report.join('\n'));
});

// Types `text` into the note's editor at its end, one key at a time.
async function typeAtEnd(area, text) {
  await area.click();
  await area.sendKeys(Key.chord(Key.CONTROL, Key.END));
  for (const ch of text) await area.sendKeys(ch);
}

async function untilEnded(driver, what) {
  await until_(() => !programRunning(driver), WAIT.start, what);
}

test('SIGTERM, SIGINT and SIGHUP save what was just typed before the program ends', async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    const base = `# ${signal}\n`;
    const root = makeVault({ 'Notes/Signal.md': base });
    try {
      const driver = await startInVault(root);
      try {
        const area = await openNote(driver, 'Signal', 'Notes/Signal.md');
        // The signal comes right after the last key: long before the autosave.
        await typeAtEnd(area, 'typed');
        process.kill(programPid(driver), signal);
        await untilEnded(driver, `the program to end on ${signal}`);
      } finally {
        await driver.quit().catch(() => {});
      }
      assert.equal(readFileSync(join(root, 'Notes/Signal.md'), 'utf8'), base + 'typed', signal);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  }
});

// The text of the journal's entry for `path` of the vault `root`, or null.
function journaled(root, path) {
  const dir = join(process.env.XDG_DATA_HOME ?? '', 'com.harrowfen.Nimbra-Prod', 'buffer-journal');
  if (!existsSync(dir)) return null;
  for (const name of readdirSync(dir).filter((n) => n.endsWith('.json'))) {
    try {
      const entry = JSON.parse(readFileSync(join(dir, name), 'utf8'));
      if (entry.vaultRoot === root && entry.relPath === path) return entry.content;
    } catch {
      // Replaced while read.
    }
  }
  return null;
}

// The lines of the program's log that contain `text`.
function logLines(text) {
  const dir = join(process.env.XDG_DATA_HOME ?? '', 'com.harrowfen.Nimbra-Prod', 'logs');
  if (!existsSync(dir)) return 0;
  return readdirSync(dir)
    .map((name) => readFileSync(join(dir, name), 'utf8'))
    .join('\n')
    .split('\n')
    .filter((line) => line.includes(text)).length;
}

test('the end of the session bus saves the buffers and the program goes on', async () => {
  const bus = await startPrivateBus({ prefix: 'nimbra-e2e-bus-' });
  const base = '# Bus\n';
  let program = null;
  try {
    await inNewVault(
      { 'Notes/Bus.md': base },
      async (driver, root) => {
        const file = join(root, 'Notes/Bus.md');
        const area = await openNote(driver, 'Bus', 'Notes/Bus.md');
        // Counted from here: the log is shared by every program of the run.
        const [opened, noticed, ended] = ['open_vault complete', 'the session bus closed', 'web process terminated'].map(logLines);
        const saved = () => readFileSync(file, 'utf8') === base + 'before';
        const kept = () => saved() || journaled(root, 'Notes/Bus.md') === base + 'before';
        await typeAtEnd(area, 'before');
        await until_(kept, WAIT.dialog, 'the text typed before kept');
        await bus.stop();
        await until_(() => logLines('the session bus closed') > noticed, WAIT.dialog, 'the program to notice the bus');
        // The web engine's own processes may end with the bus, before the page
        // could save: the page then starts anew, opens the vault again and
        // offers the journal's copy. Either way the program goes on.
        const pageEnded = () => logLines('web process terminated') > ended;
        await until_(() => saved() || pageEnded(), WAIT.dialog, 'the text typed before on disk');
        let typedAfter = false;
        try {
          await typeAtEnd(area, ' after');
          await until_(() => readFileSync(file, 'utf8') === base + 'before after', WAIT.dialog, 'the text typed after on disk');
          typedAfter = true;
        } catch (e) {
          if (!pageEnded()) throw e;
        }
        if (!typedAfter) {
          await until_(() => logLines('open_vault complete') > opened, WAIT.start, 'the page started anew');
          assert.ok(kept(), 'the text typed before is on disk or in the journal');
        }
        assert.ok(programRunning(driver), 'the program still runs');
        program = { pid: programPid(driver), running: () => programRunning(driver) };
      },
      { DBUS_SESSION_BUS_ADDRESS: bus.address },
    );
  } finally {
    await bus.stop();
    // A page the web engine started anew is no session of the driver's any
    // more, so the driver's quit does not reach the program: end it here, or
    // its window outlives the test.
    if (program?.running()) {
      process.kill(program.pid, 'SIGTERM');
      await until_(() => !program.running(), WAIT.start, 'the program to end on SIGTERM');
    }
  }
});

test('keys typed while the conflict dialog comes up reach the editor, and Keep local writes all of them', async () => {
  const base = '# Clash\n';
  await inNewVault({ 'Notes/Clash.md': base }, async (driver, root) => {
    const file = join(root, 'Notes/Clash.md');
    const area = await openNote(driver, 'Clash', 'Notes/Clash.md');
    await area.click();
    await area.sendKeys(Key.chord(Key.CONTROL, Key.END));
    const text = typedText(3);
    let typed = '';
    let afterDialog = -1;
    // Keys go where the focus is, as the keyboard's do: sending them to the
    // editor element would move the focus back to it first.
    for (const ch of text) {
      await driver.actions().sendKeys(ch).perform();
      typed += ch;
      if (typed.length === 10) writeFileSync(file, 'an outside text\n');
      if (afterDialog < 0 && (await driver.executeScript(`return !!document.querySelector('[data-dialog="conflict"]')`))) afterDialog = 0;
      if (afterDialog >= 0 && ++afterDialog > 25) break;
      await sleep(40);
    }
    assert.ok(afterDialog > 25, 'the dialog came up while typing');
    const keep = await driver.findElement(By.css('[data-dialog="conflict"] [data-action="keep-local"]'));
    await shot(driver, 'buffers-conflict-typing');
    await keep.click();
    await until_(() => readFileSync(file, 'utf8') === base + typed, WAIT.dialog, 'every typed key on disk');
  });
});

test('a vault folder moved away under the program is named in the window, and its unsaved text is offered once it is back', async () => {
  const base = '# Away\n';
  const root = makeVault({ 'Notes/Away.md': base });
  const moved = `${root}-moved`;
  try {
    const driver = await startInVault(root);
    try {
      const area = await openNote(driver, 'Away', 'Notes/Away.md');
      await typeAtEnd(area, 'saved');
      await until_(() => readFileSync(join(root, 'Notes/Away.md'), 'utf8') === base + 'saved', WAIT.dialog, 'the first text on disk');
      renameSync(root, moved);
      await driver.wait(until.elementLocated(By.css('[data-banner="vault-gone"]')), WAIT.dialog, 'no word of the vault gone');
      await typeAtEnd(area, ' while away');
      await shot(driver, 'buffers-vault-gone');
      // Quitting saves what it can: nothing goes into the moved folder.
      process.kill(programPid(driver), 'SIGTERM');
      await untilEnded(driver, 'the program to end');
    } finally {
      await driver.quit().catch(() => {});
    }
    assert.equal(readFileSync(join(moved, 'Notes/Away.md'), 'utf8'), base + 'saved', 'nothing was saved into the moved folder');
    renameSync(moved, root);
    const driver2 = await startInVault(root);
    try {
      assert.equal(await restoreOffered(driver2, root, 'Notes/Away.md'), base + 'saved while away');
    } finally {
      await driver2.quit().catch(() => {});
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
    rmSync(moved, { recursive: true, force: true });
  }
});

// A second driver of its own, for a second program running beside the first;
// ended by its process id.
async function secondDriver() {
  const port = await new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
  const child = spawn('WebKitWebDriver', ['--host=127.0.0.1', `--port=${port}`], { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  await until_(
    () =>
      fetch(`${url}/status`).then(
        (r) => r.ok,
        () => false,
      ),
    WAIT.dialog,
    'the second driver',
  );
  return { url, stop: () => child.kill('SIGTERM') };
}

test("a second program closing its tab of a note keeps the first one's unsaved text for it", async () => {
  const base = '# Shared\n';
  const root = makeVault({ 'Notes/Shared.md': base });
  const file = join(root, 'Notes/Shared.md');
  const second = await secondDriver();
  try {
    const first = await startInVault(root);
    try {
      const area = await openNote(first, 'Shared', 'Notes/Shared.md');
      // An outside edit under unsaved text holds the first program's save
      // back; its journal keeps the text.
      await typeAtEnd(area, 'f');
      writeFileSync(file, 'outside\n');
      for (const ch of 'rom the first') await area.sendKeys(ch);
      await first.wait(until.elementLocated(By.css('[data-dialog="conflict"]')), WAIT.dialog);

      const other = await new Builder()
        .usingServer(second.url)
        .withCapabilities({ browserName: 'nimbra', 'webkitgtk:browserOptions': { binary: NIMBRA_BIN, args: ['--automation'] } })
        .build();
      try {
        await other.manage().setTimeouts({ script: WAIT.start, pageLoad: WAIT.start });
        await other.wait(() => other.executeScript('return !!window.nbBridge').catch(() => false), WAIT.start);
        await workingPage(other);
        // Its start leaves the running program's entry alone: nothing to offer.
        await listingDone(other);
        assert.equal(await other.executeScript(`return !!document.querySelector('[data-dialog="recovery"]')`), false);
        assert.equal(journaled(root, 'Notes/Shared.md'), base + 'from the first', 'the listing kept the entry');
        await openNote(other, 'Shared', 'Notes/Shared.md');
        await other.findElement(By.css('[role="tab"][aria-selected="true"] .close')).click();
        await other.wait(() => other.executeScript(`return !document.querySelector('[data-note-path="Notes/Shared.md"]')`), WAIT.dialog);
      } finally {
        await other.quit().catch(() => {});
      }
      process.kill(programPid(first), 'SIGKILL');
    } finally {
      await first.quit().catch(() => {});
    }
    const next = await startInVault(root);
    try {
      assert.equal(await restoreOffered(next, root, 'Notes/Shared.md'), base + 'from the first');
    } finally {
      await next.quit().catch(() => {});
    }
  } finally {
    second.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
