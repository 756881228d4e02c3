// Files handed to the program when it starts (as a file manager does) are
// queued for the page, which collects them with take_pending_open_files.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, startProgram } from './support.mjs';

let driver;
let dir;
let files;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'nimbra-e2e-open-'));
  files = ['b.md', 'a.md', 'c d.md'].map((n) => join(dir, n));
  for (const f of files) writeFileSync(f, '# note\n');
  driver = await startProgram(files[0], 'https://example.org/page.md', files[1], files[2]);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  rmSync(dir, { recursive: true, force: true });
});

test('files opened at start-up wait for the page in the order given, web URLs dropped', async () => {
  const first = await invoke(driver, 'take_pending_open_files');
  assert.deepEqual(first, { ok: true, value: files });
  assert.deepEqual(await invoke(driver, 'take_pending_open_files'), { ok: true, value: [] });
});
