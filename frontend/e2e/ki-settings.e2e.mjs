// The AI settings in the real window against fake model services on
// 127.0.0.1 and a private keyring: an Anthropic key saved in the section
// lands in the keyring and the connection test sends it; Ollama answers its
// test; the vault keeps the chosen provider and the typed request limit.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { startPrivateKeyring } from './keyring.mjs';
import { themeShots } from './settingsSupport.mjs';
import { WAIT } from './support.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);
const KEY = 'sk-ant-e2e-0123456789';

// Anthropic's messages endpoint (a key other than KEY is refused with 401)
// and Ollama's model list.
function fakeServices() {
  const seen = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, key: req.headers['x-api-key'] ?? null, body });
      res.setHeader('content-type', 'application/json');
      if (req.method === 'POST' && req.url === '/v1/messages') {
        if (req.headers['x-api-key'] !== KEY) {
          res.statusCode = 401;
          res.end(JSON.stringify({ type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } }));
          return;
        }
        const model = JSON.parse(body).model;
        res.end(JSON.stringify({ id: 'msg_1', type: 'message', role: 'assistant', model, content: [{ type: 'text', text: 'p' }], stop_reason: 'max_tokens', usage: { input_tokens: 1, output_tokens: 1 } }));
      } else if (req.method === 'GET' && req.url === '/api/tags') {
        res.end(JSON.stringify({ models: [{ name: 'llama3.2:latest', model: 'llama3.2:latest', size: 2019393189 }] }));
      } else {
        res.statusCode = 404;
        res.end('{}');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` })));
}

const pane = '[data-pane="ki"]';

async function openKiSettings(driver) {
  press('Control_L+comma');
  await driver.wait(until.elementLocated(By.css('#settings-title')), WAIT.dialog, 'no settings dialog');
  await driver.findElement(By.css('[data-section="ki"]')).click();
  await driver.wait(until.elementLocated(By.css(`${pane} [data-loaded="true"]`)), WAIT.dialog, 'the AI section never loaded');
}

// Scrolls the section so that `css` starts at its top.
const showFromTop = (driver, css) =>
  driver.executeScript(`document.querySelector('${pane} ${css}').scrollIntoView({ block: 'start' });`);

test('a key saved in the AI settings reaches the keyring and the service; Ollama answers its test', async () => {
  const services = await fakeServices();
  const keyring = await startPrivateKeyring();
  const env = {
    NIMBRA_ANTHROPIC_BASE_URL: services.origin,
    OLLAMA_HOST: services.origin,
    DBUS_SESSION_BUS_ADDRESS: keyring.address,
  };
  try {
    await inNewVault(
      { '00_Inbox.md': '# Inbox\n' },
      async (driver, root) => {
        await openKiSettings(driver);
        const rows = await driver.findElements(By.css(`${pane} [data-provider]`));
        const ids = await Promise.all(rows.map((r) => r.getAttribute('data-provider')));
        assert.deepEqual(ids.filter((id) => id !== 'claude-code'), ['anthropic', 'openai', 'apple-intelligence', 'ollama']);
        assert.equal(
          await driver.findElement(By.css(`${pane} [data-apple="unavailable"]`)).getText(),
          'Not available on this system',
        );
        assert.equal(
          await driver.findElement(By.css(`${pane} #ki-local-model option`)).getText(),
          'Gemma 4 E4B — 5,4 GB download, needs 16+ GB RAM',
        );
        await themeShots(driver, 'settings-ki');

        const field = await driver.findElement(By.css(`${pane} [data-key-block="anthropic"] input`));
        await field.sendKeys(`  ${KEY} `);
        await driver.findElement(By.css(`${pane} [data-act="save-key"]`)).click();
        const ok = await driver.wait(until.elementLocated(By.css(`${pane} [data-conn="ok"]`)), WAIT.dialog, 'the key test never passed');
        assert.equal(await ok.getText(), '✓ connected');
        const probe = services.seen.find((s) => s.url === '/v1/messages');
        assert.equal(probe.key, KEY);
        assert.equal(JSON.parse(probe.body).model, 'claude-sonnet-4-5');
        await showFromTop(driver, '.set-ki');
        await themeShots(driver, 'settings-ki-key');

        // Reopened, the section asks the keyring afresh and finds the key.
        press('Escape');
        await driver.wait(async () => (await driver.findElements(By.css('#settings-title'))).length === 0, WAIT.dialog);
        await openKiSettings(driver);
        await driver.wait(until.elementLocated(By.css(`${pane} [data-act="remove-key"]`)), WAIT.dialog, 'the stored key was not found');

        await driver.findElement(By.css(`${pane} [data-provider="ollama"] input[type="radio"]`)).click();
        await driver.wait(until.elementLocated(By.css(`${pane} [data-model="ollama"]`)), WAIT.dialog);
        await driver.findElement(By.css(`${pane} [data-provider="ollama"] [data-act="test"]`)).click();
        await driver.wait(until.elementLocated(By.css(`${pane} [data-provider="ollama"] [data-conn="ok"]`)), WAIT.dialog, 'Ollama never answered');
        assert.ok(services.seen.some((s) => s.method === 'GET' && s.url === '/api/tags'));
        await showFromTop(driver, '[data-provider="anthropic"]');
        await themeShots(driver, 'settings-ki-ollama');

        const limit = await driver.findElement(By.css(`${pane} #ki-requests`));
        await limit.clear();
        await limit.sendKeys('12.7', '\t');
        await until_(
          () => {
            const ki = JSON.parse(readFileSync(join(root, '.nimbra/settings.json'), 'utf8')).ui?.ki ?? {};
            return ki.provider === 'ollama' && ki.requestsPerDay === 12;
          },
          WAIT.dialog,
          'provider and request limit in the vault',
        );
        assert.equal(await limit.getAttribute('value'), '12');
        await showFromTop(driver, '[data-local]');
        await themeShots(driver, 'settings-ki-local');
      },
      env,
    );
  } finally {
    services.server.close();
    await keyring.stop();
  }
});
