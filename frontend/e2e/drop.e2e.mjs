// Files dragged onto the window from another program reach the page as
// "window:drag-drop" events with their absolute paths; the view never
// navigates to a dropped file.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { APP_URL, startProgram } from './support.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let driver;
let dir;
let files;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'nimbra-e2e-drop-'));
  files = ['plan.md', 'Bild ä.png'].map((n) => join(dir, n));
  for (const f of files) writeFileSync(f, 'x');
  driver = await startProgram();
  await driver.executeScript(`
    window.__drops = [];
    window.nbBridge.listen('window:drag-drop', (p) => window.__drops.push(p));`);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  rmSync(dir, { recursive: true, force: true });
});

// Drags the URIs over the point (x, y) of the window and drops them or takes them away.
async function dragFromOutside(action, x, y, uris) {
  await driver.executeScript('window.__drops = []');
  const run = spawnSync('python3', [helper, action, 'Nimbra', String(x), String(y), ...uris], { encoding: 'utf8' });
  assert.equal(run.status, 0, `the drag did not complete: ${run.stderr}`);
  const last = action === 'drop' ? 'drop' : 'leave';
  const end = Date.now() + 5000;
  let events = [];
  while (Date.now() < end) {
    events = await driver.executeScript('return window.__drops');
    if (events.some((e) => e.type === last)) break;
    await sleep(50);
  }
  return events;
}

test('dropped files arrive as absolute paths, other URLs left out', async () => {
  const uris = [pathToFileURL(files[0]).href, 'https://example.org/page', pathToFileURL(files[1]).href];
  const events = await dragFromOutside('drop', 300, 400, uris);
  const types = events.map((e) => e.type);
  assert.equal(types[0], 'enter');
  assert.equal(types.at(-1), 'drop');
  assert.ok(types.slice(1, -1).every((t) => t === 'over') && types.includes('over'), types.join(' '));
  assert.deepEqual(events[0].paths, files);
  assert.deepEqual(events.at(-1).paths, files);
  const { position } = events.at(-1);
  assert.ok(position.x >= 300 && position.y > 0, JSON.stringify(position));
  assert.equal(await driver.getCurrentUrl(), APP_URL, 'a drop never navigates');
});

test('a drag taken away again ends with leave and no drop', async () => {
  const events = await dragFromOutside('hover', 300, 400, [pathToFileURL(files[0]).href]);
  assert.deepEqual(
    events.map((e) => e.type).filter((t) => t !== 'over'),
    ['enter', 'leave'],
  );
  assert.equal(await driver.getCurrentUrl(), APP_URL);
});
