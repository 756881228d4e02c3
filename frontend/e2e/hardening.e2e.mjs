// A page that is not the user (a crafted note, a bug in a renderer) calling the
// real bridge: the program keeps answering, opens only folders the user handed
// over, keeps its data private and its log bounded, and serves large files
// without holding up the window.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inPage as runInPage, invoke as callIn, startProgram } from './support.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const dataDir = join(process.env.XDG_DATA_HOME ?? '', 'com.harrowfen.Nimbra-Prod');
const modeOf = (p) => statSync(p).mode & 0o777;

let driver;
let work;
let given; // a vault folder given on the command line
const inPage = (body, ...args) => runInPage(driver, body, ...args);
const invoke = (cmd, args) => callIn(driver, cmd, args);

// Sends raw text through the page's message handler, as a script in the page could.
const postRaw = (text) =>
  inPage(
    `(done, text) => window.webkit.messageHandlers.nb.postMessage(text).then((r) => done(JSON.parse(r)), (e) => done({ thrown: String(e) }))`,
    text,
  );

before(async () => {
  assert.ok(process.env.XDG_DATA_HOME, 'XDG_DATA_HOME must point at the scratch data folder');
  work = mkdtempSync(join(tmpdir(), 'nimbra-e2e-hard-'));
  given = join(work, 'given');
  mkdirSync(given);
  // A data folder an earlier version (or the user) left open to others.
  mkdirSync(join(dataDir, 'logs'), { recursive: true });
  writeFileSync(join(dataDir, 'logs', 'nimbra.log.2000-01-01'), 'old\n');
  chmodSync(join(dataDir, 'logs', 'nimbra.log.2000-01-01'), 0o644);
  chmodSync(join(dataDir, 'logs'), 0o755);
  chmodSync(dataDir, 0o755);
  driver = await startProgram(given);
  // The floods below take a while on a busy machine.
  await driver.manage().setTimeouts({ script: 60000 });
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  rmSync(work, { recursive: true, force: true });
});

test('the data folder and the programs own files are private after a start', () => {
  assert.equal(modeOf(dataDir), 0o700);
  assert.equal(modeOf(join(dataDir, 'logs')), 0o700);
  for (const name of readdirSync(join(dataDir, 'logs'))) {
    assert.equal(modeOf(join(dataDir, 'logs', name)), 0o600, name);
  }
});

test('hostile calls through the real bridge', async () => {
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);
  const cases = [
    // Deep nesting: refused before anything walks it; the program answers and runs on.
    [`{"kind":"invoke","cmd":"app_info","args":{"a":${deep(400000)}}}`, 'bridge message nests deeper than 512 levels'],
    [`{"kind":"invoke","cmd":"set_task_order","args":{"listKey":${deep(100000)}}}`, 'bridge message nests deeper than 512 levels'],
    // A wrong value of allowed depth is described by a short prefix.
    [
      `{"kind":"invoke","cmd":"open_external_url","args":{"url":${deep(500)}}}`,
      'invalid args `url` for command `open_external_url`: type must be string, but is array (got ' + '['.repeat(64) + '\u2026)',
    ],
    // A repeated key is refused, not silently decided.
    [
      '{"kind":"invoke","cmd":"set_app_menu_locale","args":{"labels":{"quit":"A","quit":"B"}}}',
      'invalid args `labels` for command `set_app_menu_locale`: duplicate field `quit`',
    ],
    // A folder nobody chose.
    [
      JSON.stringify({ kind: 'invoke', cmd: 'open_vault', args: { path: join(work, 'never-chosen') } }),
      `path was not chosen by the user: ${join(work, 'never-chosen')}`,
    ],
  ];
  mkdirSync(join(work, 'never-chosen'));
  for (const [text, error] of cases) {
    assert.deepEqual(await postRaw(text), { ok: false, error }, text.slice(0, 80));
  }
  const info = await invoke('app_info');
  assert.equal(info.ok, true, info.error);
  assert.equal(statSync(join(work, 'never-chosen')).isDirectory(), true);
  assert.deepEqual(readdirSync(join(work, 'never-chosen')), [], 'nothing was written into the refused folder');
});

test('a folder given on the command line opens as the vault, and its files are private', async () => {
  const opened = await invoke('open_vault', { path: given });
  assert.equal(opened.ok, true, opened.error);
  assert.equal(opened.value.root, given);
  const index = opened.value.indexDb;
  assert.equal(modeOf(index), 0o600);
  for (const side of ['-wal', '-shm']) {
    try {
      assert.equal(modeOf(index + side), 0o600, side);
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
  }
  assert.equal(modeOf(join(dataDir, 'app-settings.json')), 0o600);
});

test('a folder chosen in the folder dialog opens', async () => {
  const chosen = join(tmpdir(), `nimbra-e2e-pick-${process.pid}`);
  mkdirSync(chosen, { recursive: true });
  try {
    await driver.executeScript(
      `window.__picked = undefined; window.nbBridge.invoke('pick_vault_dir').then((p) => (window.__picked = p), (e) => (window.__picked = 'error: ' + e));`,
    );
    const title = 'Vault-Ordner w\u00e4hlen';
    let shown = false;
    for (let i = 0; i < 50 && !shown; ++i) {
      shown = spawnSync('python3', [helper, 'check', title]).status === 0;
      if (!shown) await sleep(100);
    }
    assert.ok(shown, 'the folder dialog did not appear');
    const keys = [...chosen].map((c) => (c === '/' ? 'slash' : c === '-' ? 'minus' : c));
    const typed = spawnSync('python3', [helper, 'keys', title, 'Control_L+l', ...keys], { encoding: 'utf8' });
    assert.equal(typed.status, 0, typed.stderr);
    // Return enters the typed folder, and a second one chooses it, whichever the chooser needs.
    for (let i = 0; i < 3 && spawnSync('python3', [helper, 'check', title]).status === 0; ++i) {
      await sleep(300);
      spawnSync('python3', [helper, 'keys', title, 'Return']);
    }
    const picked = await driver.wait(() => driver.executeScript('return window.__picked'), 10000, 'the dialog gave no answer');
    assert.equal(picked, chosen);
    const opened = await invoke('open_vault', { path: chosen });
    assert.equal(opened.ok, true, opened.error);
  } finally {
    rmSync(chosen, { recursive: true, force: true });
  }
});

test('a flood of long refused asset requests leaves the log small', async () => {
  const logs = join(dataDir, 'logs');
  const size = () => readdirSync(logs).reduce((n, f) => n + statSync(join(logs, f)).size, 0);
  const before = size();
  const refused = await inPage(`(done) => {
      const long = '/' + 'x'.repeat(1 << 20);
      let left = 20, errors = 0;
      for (let i = 0; i < 20; ++i) {
        const img = new Image();
        img.onload = img.onerror = (e) => { if (e.type === 'error') ++errors; if (--left === 0) done(errors); };
        img.src = window.nbBridge.assetUrl(long + i);
      }
    }`);
  assert.equal(refused, 20);
  await sleep(300);
  const grown = size() - before;
  assert.ok(grown < 50 * 1024, `the log grew by ${grown} bytes`);
});

test('a large asset is served while other calls are answered, a larger image is a placeholder', async () => {
  const vault = (await invoke('open_vault', { path: given })).value.root;
  // Sparse files: reading them costs time, not disk. 32 MiB is the most the
  // asset scheme serves; it reaches the page no faster than the page takes
  // it, so replies never queue behind the whole picture.
  const big = join(vault, 'big.png');
  const huge = join(vault, 'huge.png');
  for (const [file, size] of [
    [big, '32M'],
    [huge, '128M'],
  ]) {
    closeSync(openSync(file, 'w'));
    spawnSync('truncate', ['-s', size, file]);
  }
  const { times, loadingAtFirstAnswer } = await inPage(
    `async (done, url) => {
      let loading = true;
      const img = new Image();
      img.onload = img.onerror = () => (loading = false);
      img.src = url;
      const times = [];
      let loadingAtFirstAnswer;
      for (let i = 0; i < 5; ++i) {
        const t = performance.now();
        await window.nbBridge.invoke('app_info');
        times.push(performance.now() - t);
        loadingAtFirstAnswer ??= loading;
        await new Promise((r) => setTimeout(r, 50));
      }
      img.src = '';
      done({ times, loadingAtFirstAnswer });
    }`,
    `asset://localhost${big}`,
  );
  assert.equal(loadingAtFirstAnswer, true, 'the first call waited for the whole file');
  const slowest = Math.max(...times);
  assert.ok(slowest < 5000, `a call took ${slowest} ms while the file was served`);

  const placeholder = await inPage(
    `(done, url) => {
      const img = new Image();
      img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => done({ error: true });
      img.src = url;
    }`,
    `asset://localhost${huge}`,
  );
  assert.deepEqual(placeholder, { width: 320, height: 180 });
});

test('a message over the bound is refused unparsed and the next call is answered', async () => {
  const reply = await inPage(`(done) => {
      const text = '{"kind":"invoke","cmd":"app_info","args":{"a":"' + 'x'.repeat(129 * 1024 * 1024) + '"}}';
      window.webkit.messageHandlers.nb.postMessage(text).then((r) => done(JSON.parse(r)), (e) => done({ thrown: String(e) }));
    }`);
  assert.deepEqual(reply, { ok: false, error: 'bridge message is too large' });
  const info = await invoke('app_info');
  assert.equal(info.ok, true, info.error);
});

test('a chain of 300 folders reaches the page through the bridge', async () => {
  const vault = (await invoke('open_vault', { path: given })).value.root;
  const chain = Array.from({ length: 300 }, () => 'd').join('/');
  mkdirSync(join(vault, chain), { recursive: true });
  writeFileSync(join(vault, chain, 'bottom.md'), '- [ ] deep\n');
  try {
    const tree = await invoke('list_tree');
    assert.equal(tree.ok, true, tree.error);
    const paths = tree.value.entries.map((e) => e.path);
    assert.ok(paths.includes(chain), 'the deepest folder is listed');
    assert.ok(paths.includes(`${chain}/bottom.md`), 'the note at the bottom is listed');
  } finally {
    rmSync(join(vault, 'd'), { recursive: true, force: true });
  }
});

test('the page area is at least 1024 by 640 however small the window is made', async () => {
  await driver.manage().window().setRect({ width: 600, height: 400 });
  await sleep(500);
  const [w, h] = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  assert.ok(w >= 1024 && h >= 640, `the page got ${w}x${h}`);
});

test('folder dialogs left open hold up no other call', async () => {
  assert.equal((await invoke('open_vault', { path: given })).ok, true);
  // More open pickers than the runtime has workers; a vault command still answers.
  await driver.executeScript(`for (let i = 0; i < 12; ++i) window.nbBridge.invoke('pick_vault_dir').catch(() => {});`);
  await sleep(500);
  await driver.executeScript(
    `window.__exists = undefined; window.nbBridge.invoke('path_exists', { path: '.nimbra' }).then((v) => (window.__exists = v));`,
  );
  const exists = await driver.wait(() => driver.executeScript('return window.__exists'), 5000, 'path_exists waited for the dialogs');
  assert.equal(exists, true);
});
