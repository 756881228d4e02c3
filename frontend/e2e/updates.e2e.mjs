// Updates in the real window against a release server of the test on
// 127.0.0.1, which the program is pointed at through its configuration
// variables: a release found at start is offered with the notes of every
// version skipped, rendered safely; a manual check with pre-beta updates asks
// for the prerelease channel; Install ends with the verified package kept and
// the not-supported message; a tampered package is refused and not kept.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { WAIT } from './support.mjs';
import { themeShots } from './settingsSupport.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);
const VERSION = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version;
const PLATFORM = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
const updatesDir = join(process.env.XDG_DATA_HOME ?? '', 'com.harrowfen.Nimbra-Prod', 'updates');
const VAULT = { '00_Inbox.md': '# Inbox\n\n- [ ] one\n' };

// A minisign key pair of the test, in the files' own formats.
const keyId = Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]);
const { publicKey, privateKey } = generateKeyPairSync('ed25519');
const publicKeyFile =
  'untrusted comment: minisign public key 0807060504030201\n' +
  Buffer.concat([Buffer.from('Ed'), keyId, Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url')]).toString('base64') +
  '\n';

// The Base64 text of the pre-hashed signature file of `data`, as a manifest holds it.
function signature(data, comment) {
  const sig = sign(null, createHash('blake2b512').update(data).digest(), privateKey);
  const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
  const file =
    'untrusted comment: signature from minisign secret key\n' +
    `${Buffer.concat([Buffer.from('ED'), keyId, sig]).toString('base64')}\n` +
    `trusted comment: ${comment}\n${global.toString('base64')}\n`;
  return Buffer.from(file).toString('base64');
}

// The release server: one manifest and the packages it names; it records the
// channel header of every manifest request.
const server = { manifest: null, packages: {}, channels: [] };
const http = createServer((req, res) => {
  if (req.url === '/nimbra/latest.json' && server.manifest) {
    server.channels.push(req.headers['x-update-channel'] ?? null);
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(server.manifest));
  } else if (req.url.startsWith('/files/') && server.packages[req.url.slice(7)]) {
    const bytes = server.packages[req.url.slice(7)];
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length }).end(bytes);
  } else {
    res.writeHead(404).end();
  }
});
let base;
let env;

before(async () => {
  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${http.address().port}`;
  env = { NIMBRA_UPDATE_ENDPOINT: `${base}/nimbra/latest.json`, NIMBRA_UPDATE_PUBKEY: Buffer.from(publicKeyFile).toString('base64') };
  rmSync(updatesDir, { recursive: true, force: true });
});

after(() => new Promise((resolve) => http.close(resolve)));

// Offers `version` in a package of `bytes`, signed over `signed` (the same
// bytes unless the test tampers with them), with `notes` as the body.
function offer(version, notes, bytes, signed = bytes) {
  const name = `nimbra_${version}_amd64.deb`;
  server.packages[name] = bytes;
  server.manifest = {
    version,
    notes,
    pub_date: '2026-12-20T10:00:00Z',
    platforms: { [PLATFORM]: { url: `${base}/files/${name}`, signature: signature(signed, `timestamp:1 file:${name}`) } },
  };
  return name;
}

const next = (() => {
  const [major, minor] = VERSION.split('.').map(Number);
  return (step) => `${major}.${minor + 1}.${step}`;
})();

const toastWith = (driver, text) =>
  driver.wait(
    until.elementLocated(By.xpath(`//*[contains(@class,'toast-message')][contains(., ${JSON.stringify(text)})]`)),
    WAIT.start,
    `no toast "${text}"`,
  );

const updateDialog = (driver) => driver.wait(until.elementLocated(By.css('#update-title')), WAIT.start, 'no update offer');

async function dialogGone(driver) {
  await driver.wait(async () => (await driver.findElements(By.css('#update-title'))).length === 0, WAIT.dialog, 'the update offer stayed');
}

// The application menu's Check for Updates…
const checkFromMenu = () => press('F10', 'Down', 'Down', 'Return');

test('a release found at start is offered with the notes of every version skipped; pre-beta updates ask for their channel', async () => {
  const newest = next(0);
  const between = VERSION.replace(/\d+$/, (n) => String(Number(n) + 1));
  offer(
    newest,
    [
      `## ${newest}`,
      '- Faster search <img src=x onerror="window.__injected = 1">',
      '- Read [the notes](https://example.org/notes) or [this](javascript:window.__injected=2) or [that](//other.host/x)',
      `## ${between}`,
      '- A fix in between',
      `## ${VERSION}`,
      '- What is already installed',
    ].join('\n'),
    Buffer.from('package'),
  );
  server.channels = [];
  await inNewVault(
    VAULT,
    async (driver, root) => {
      // The check at start finds the release and offers it.
      const title = await updateDialog(driver);
      await driver.wait(until.elementTextIs(title, `Update available: v${newest}`), WAIT.dialog);
      const notes = await driver.findElement(By.css('.notes'));
      const text = await notes.getAttribute('textContent');
      const headings = await Promise.all((await notes.findElements(By.css('.md-h'))).map((h) => h.getAttribute('textContent')));
      assert.deepEqual(headings, [newest, between]);
      assert.match(text, /A fix in between/);
      assert.doesNotMatch(text, /What is already installed/);
      // Markup in the notes is text; only the https link is a link.
      assert.match(text, /Faster search <img src=x onerror="window.__injected = 1">/);
      assert.match(text, /\[this\]\(javascript:window.__injected=2\)/);
      assert.match(text, /\[that\]\(\/\/other.host\/x\)/);
      assert.equal((await notes.findElements(By.css('img'))).length, 0);
      const links = await Promise.all((await notes.findElements(By.css('a'))).map((a) => a.getAttribute('href')));
      assert.deepEqual(links, ['https://example.org/notes']);
      assert.equal(await driver.executeScript('return window.__injected ?? null'), null);
      assert.deepEqual(server.channels, [null]);
      await themeShots(driver, 'update-offer');

      // Later closes the offer and keeps nothing.
      await driver.findElement(By.xpath("//button[text()='Later']")).click();
      await dialogGone(driver);

      // With pre-beta updates on, a manual check asks for the prerelease channel.
      press('Control_L+comma');
      await driver.wait(until.elementLocated(By.css('#settings-title')), WAIT.dialog, 'no settings dialog');
      await driver.findElement(By.css('button[role="switch"][aria-label="Pre-beta updates"]')).click();
      await until_(
        () => JSON.parse(readFileSync(join(root, '.nimbra/settings.json'), 'utf8')).ui?.prereleaseUpdates === true,
        WAIT.dialog,
        'pre-beta updates in the vault settings',
      );
      press('Escape');
      await driver.wait(async () => (await driver.findElements(By.css('#settings-title'))).length === 0, WAIT.dialog);
      server.manifest = { ...server.manifest, version: VERSION };
      checkFromMenu();
      await toastWith(driver, "You're up to date.");
      assert.deepEqual(server.channels, [null, 'prerelease']);
      assert.ok(!existsSync(updatesDir) || readdirSync(updatesDir).length === 0, 'nothing downloaded');
    },
    env,
  );
});

test('Install keeps the verified package and says it cannot install it; a tampered package is refused and not kept', async () => {
  rmSync(updatesDir, { recursive: true, force: true });
  const bytes = Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 7) & 0xff));
  const name = offer(next(0), `## ${next(0)}\n- New`, bytes);
  await inNewVault(
    VAULT,
    async (driver) => {
      await updateDialog(driver);
      await driver.findElement(By.xpath("//button[text()='Install']")).click();
      await dialogGone(driver);
      const saved = join(updatesDir, name);
      await toastWith(driver, `Update failed: installing updates is not supported for this package type; the verified package is saved at ${saved}`);
      assert.deepEqual(readdirSync(updatesDir), [name]);
      assert.ok(readFileSync(saved).equals(bytes), 'the saved package is the one signed');
      assert.equal(statSync(saved).mode & 0o777, 0o600);

      // A package changed after signing: refused, nothing of it kept.
      const tampered = Buffer.from(bytes);
      tampered[1000] ^= 1;
      const refused = offer(next(1), `## ${next(1)}\n- Newer`, tampered, bytes);
      checkFromMenu();
      await updateDialog(driver);
      // Enter where the focus is when the offer opens answers Install.
      press('Return');
      await toastWith(driver, 'Update failed: update signature does not verify');
      assert.deepEqual(readdirSync(updatesDir), [name], `nothing of ${refused} is kept`);
      assert.ok(readFileSync(saved).equals(bytes));
    },
    env,
  );
});
