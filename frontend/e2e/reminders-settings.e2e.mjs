// The Reminders section of the settings in the real window, against the
// desktop's task store in a private session: the access status, the private
// contexts and the automatic sync land in the vault's settings, a mirror run
// reports what it made and offers block ids, their assignment writes them into
// the note, and a two-way run reports its figures. Without a session bus, and so
// no task store to reach, the section says so and runs nothing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until } from 'selenium-webdriver';
import { themeShots } from './settingsSupport.mjs';
import { openNote, WAIT } from './support.mjs';
import { startPrivateTaskStore } from './taskStore.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);
const textOf = async (driver, css) => (await driver.findElement(By.css(css)).getAttribute('textContent')).trim();
// A task-store round trip may take a while on a busy machine.
const RUN = 120000;

const INBOX = [
  '# Inbox',
  '',
  '- [ ] Call the plumber #home ^id-0a1b2c3d4e',
  '- [ ] Buy stamps #errands',
  '- [ ] Water the plants #privat ^id-5f6a7b8c9d',
  '- [ ] Think about nothing',
  '',
].join('\n');
const VAULT = { '00_Inbox.md': INBOX };

const uiSettings = (root) => JSON.parse(readFileSync(join(root, '.nimbra/settings.json'), 'utf8')).ui;

async function openReminders(driver) {
  press('Control_L+comma');
  await driver.wait(until.elementLocated(By.css('#settings-title')), WAIT.dialog, 'no settings dialog');
  const nav = await driver.wait(until.elementLocated(By.css('[data-section="reminders"]')), WAIT.dialog, 'Reminders never listed');
  // The dialog fades in; its texts read as text once it shows.
  await until_(async () => (await nav.getText()).trim() === 'Reminders', WAIT.dialog, 'the Reminders entry never read "Reminders"');
  await nav.click();
  await driver.wait(until.elementLocated(By.css('[data-pane="reminders"] .rem-status')), WAIT.dialog);
}

const button = (driver, run) => driver.findElement(By.css(`[data-run="${run}"]`));

// Clicks a run's button and waits until it is back from the run.
async function runOnce(driver, run, label) {
  await (await button(driver, run)).click();
  await until_(
    async () => {
      const b = await button(driver, run);
      return (await b.isEnabled()) && (await b.getText()).trim() === label;
    },
    RUN,
    `${label} done`,
  );
}

test('Reminders: contexts and automatic sync are stored, mirror, block ids and sync run against the task store', async () => {
  const store = await startPrivateTaskStore();
  try {
    await inNewVault(
      VAULT,
      async (driver, root) => {
        await openReminders(driver);
        const status = await driver.findElement(By.css('.rem-status'));
        assert.equal((await status.getText()).replace(/^✓\s*/, ''), 'granted');
        assert.match(await status.getAttribute('class'), /\bgood\b/);
        assert.equal((await driver.findElements(By.css('.rem-access-hint'))).length, 0);

        const field = await driver.findElement(By.id('rem-excluded'));
        await field.sendKeys('#privat, health,', Key.TAB);
        await until_(
          () => JSON.stringify(uiSettings(root).remindersSyncExcludedContexts) === '["privat","health"]',
          WAIT.dialog,
          'the contexts in the vault',
        );
        assert.equal(await field.getAttribute('value'), 'privat, health');
        await themeShots(driver, 'settings-reminders');

        await runOnce(driver, 'mirror', 'Mirror now');
        const mirror = await driver.findElement(By.css('[data-result="mirror"]'));
        assert.equal(await textOf(driver, '[data-result="mirror"] .rem-result-line'), '2 created · 0 updated · 0 removed · 0 unchanged');
        const hint = await mirror.findElement(By.css('.rem-without-id .set-hint'));
        assert.match(await hint.getText(), /^1 open task has no \^id block ID yet and was not mirrored\./);
        await themeShots(driver, 'settings-reminders-mirrored');

        await (await mirror.findElement(By.xpath(".//button[normalize-space()='Assign block IDs now']"))).click();
        const assigned = await driver.wait(until.elementLocated(By.css('[data-result="mirror"] .rem-assigned')), RUN, 'no assignment line');
        assert.equal(await assigned.getText(), '1 ID assigned (0 skipped, 1 file). Mirror again to include them.');
        assert.equal((await driver.findElements(By.css('.rem-without-id'))).length, 0);
        const note = readFileSync(join(root, '00_Inbox.md'), 'utf8');
        const stamped = note.split('\n')[3];
        assert.match(stamped, /^- \[ \] Buy stamps #errands \^id-[0-9a-f]{10}$/);
        // Nothing else of the note changed.
        assert.equal(note, INBOX.replace('- [ ] Buy stamps #errands', stamped));

        // The two-way run starts afresh: the mirror's result gives way to its own.
        await runOnce(driver, 'sync', 'Sync now');
        assert.equal((await driver.findElements(By.css('[data-result="mirror"]'))).length, 0);
        // Only the newly stamped task is new; the private one stays out.
        assert.equal(
          await textOf(driver, '[data-result="twoWay"] .rem-result-line'),
          '1 created · 0 updated · 0 removed · 0 completed · 0 captured from task lists · 0 fields taken from task lists · 0 task-list edits overruled by your notes',
        );
        assert.equal((await driver.findElements(By.css('.rem-error'))).length, 0);
        await themeShots(driver, 'settings-reminders-synced');

        await (await driver.findElement(By.css('[role="switch"][aria-label="Sync automatically"]'))).click();
        await until_(() => uiSettings(root).remindersTwoWayAutoSync === true, WAIT.dialog, 'automatic sync in the vault');
      },
      { DBUS_SESSION_BUS_ADDRESS: store.address },
    );
  } finally {
    await store.stop();
  }
});

// The person at the desktop's task app, on the test's task store.
const personBin = () => join(dirname(process.env.NIMBRA_BIN), '../../bridges/reminders/eds_person');
function person(store, ...args) {
  const r = spawnSync(personBin(), args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: store.address }, encoding: 'utf8' });
  assert.equal(r.status, 0, `eds_person ${args[0]}: ${r.stderr}`);
  return r.stdout.trim();
}

test('Reminders: a run beside an open, saved note brings no conflict, and the line tells what came in', async () => {
  const store = await startPrivateTaskStore();
  try {
    const trip = person(store, 'add-list', 'trip');
    person(store, 'add', trip, 'BEGIN:VTODO\r\nUID:e2e-book\r\nSUMMARY:Book train\r\nDESCRIPTION:[nimbra-id:id-bbbbbbbbbb]\r\nEND:VTODO\r\n');
    const PLAN = '# Plan\n\n- [ ] Pack the bags #trip ^id-aaaaaaaaaa\n- [ ] Book train #trip ^id-bbbbbbbbbb\n';
    await inNewVault(
      { 'Notes/Plan.md': PLAN },
      async (driver, root) => {
        const file = join(root, 'Notes/Plan.md');
        const area = await openNote(driver, 'Plan', 'Notes/Plan.md');
        await area.click();
        await area.sendKeys(Key.chord(Key.CONTROL, Key.END));
        await area.sendKeys('Snacks for the way');
        await until_(() => readFileSync(file, 'utf8') === `${PLAN}Snacks for the way`, RUN, 'the typed text saved');

        await openReminders(driver);
        await runOnce(driver, 'sync', 'Sync now');
        assert.match(await textOf(driver, '[data-result="twoWay"] .rem-result-line'), /^1 created · 0 updated/);
        // Every outside-change conflict the back end reports from here on.
        await driver.executeScript("window.__nbConflicts = []; window.nbBridge.listen('vault:file-conflict', (p) => window.__nbConflicts.push(p));");
        // Right after the first run, the person renames the task in the app.
        person(store, 'set', trip, 'e2e-book', 'summary=Book the night train');
        await runOnce(driver, 'sync', 'Sync now');
        assert.equal(
          await textOf(driver, '[data-result="twoWay"] .rem-result-line'),
          '0 created · 0 updated · 0 removed · 0 completed · 0 captured from task lists · 1 field taken from task lists · 0 task-list edits overruled by your notes',
        );
        const pulled = '# Plan\n\n- [ ] Pack the bags #trip ^id-aaaaaaaaaa\n- [ ] Book the night train #trip ^id-bbbbbbbbbb\nSnacks for the way';
        assert.equal(readFileSync(file, 'utf8'), pulled);
        press('Escape');
        await driver.wait(async () => (await driver.findElements(By.css('#settings-title'))).length === 0, WAIT.dialog);
        // The open note shows the run's line and asks nothing.
        const shown = async () => {
          const now = await driver.findElements(By.css('[data-note-path="Notes/Plan.md"] .cm-content'));
          return now.length > 0 && (await now[0].getText()).includes('Book the night train');
        };
        await until_(shown, RUN, 'the note shows the pulled title');
        await new Promise((r) => setTimeout(r, 2500));
        assert.equal((await driver.findElements(By.css('[data-dialog="conflict"]'))).length, 0, 'no conflict dialog');
        assert.deepEqual(await driver.executeScript('return window.__nbConflicts'), [], "the run's write is no outside change");
        assert.equal(readFileSync(file, 'utf8'), pulled);
      },
      { DBUS_SESSION_BUS_ADDRESS: store.address },
    );
  } finally {
    await store.stop();
  }
});

test('Reminders: without a task store the section says so and runs nothing', async () => {
  // An address where no bus listens.
  const nowhere = `unix:path=${join(tmpdir(), `nimbra-e2e-no-bus-${process.pid}`)}`;
  await inNewVault(
    VAULT,
    async (driver) => {
      await openReminders(driver);
      const status = await driver.findElement(By.css('.rem-status'));
      assert.equal((await status.getText()).replace(/^✗\s*/, ''), 'restricted');
      assert.match(await status.getAttribute('class'), /\bbad\b/);
      const hint = await textOf(driver, '.rem-access-hint');
      assert.match(hint, /desktop's task store \(Evolution Data Server\)/);
      assert.ok(!(await button(driver, 'sync').isEnabled()));
      assert.ok(!(await button(driver, 'mirror').isEnabled()));
      await themeShots(driver, 'settings-reminders-restricted');
    },
    { DBUS_SESSION_BUS_ADDRESS: nowhere },
  );
});
