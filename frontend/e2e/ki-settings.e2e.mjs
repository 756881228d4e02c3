// The AI settings in the real window against fake model services on
// 127.0.0.1 and a private keyring: a refused Anthropic key shows its error,
// a good one saved in the section lands in the keyring and the connection
// test sends it; Ollama answers its test; the vault keeps the chosen provider and the typed request limit.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { startFakeModels } from './fakeModels.mjs';
import { startPrivateKeyring } from './keyring.mjs';
import { themeShots } from './settingsSupport.mjs';
import { WAIT } from './support.mjs';
import { inNewVault, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);
const KEY = 'sk-ant-e2e-0123456789';

// The Anthropic service refuses any key but KEY, as the real one does.
const answer = ({ provider, headers }) =>
  provider === 'anthropic' && headers['x-api-key'] !== KEY
    ? { status: 401, body: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } } }
    : 'pong';

const pane = '[data-pane="ki"]';

async function openKiSettings(driver) {
  press('Control_L+comma');
  await driver.wait(until.elementLocated(By.css('#settings-title')), WAIT.dialog, 'no settings dialog');
  await driver.findElement(By.css('[data-section="ki"]')).click();
  await driver.wait(until.elementLocated(By.css(`${pane} [data-loaded="true"]`)), WAIT.dialog, 'the AI section never loaded');
}

// Scrolls the section so that `css` starts at its top.
const showFromTop = (driver, css) => driver.executeScript(`document.querySelector('${pane} ${css}').scrollIntoView({ block: 'start' });`);

test('a key saved in the AI settings reaches the keyring and the service; Ollama answers its test', async () => {
  const services = await startFakeModels({ answer });
  const keyring = await startPrivateKeyring();
  const env = { ...services.env, DBUS_SESSION_BUS_ADDRESS: keyring.address };
  try {
    await inNewVault(
      { '00_Inbox.md': '# Inbox\n' },
      async (driver, root) => {
        await openKiSettings(driver);
        const rows = await driver.findElements(By.css(`${pane} [data-provider]`));
        const ids = await Promise.all(rows.map((r) => r.getAttribute('data-provider')));
        assert.deepEqual(
          ids.filter((id) => id !== 'claude-code'),
          ['anthropic', 'openai', 'apple-intelligence', 'ollama'],
        );
        assert.equal(await driver.findElement(By.css(`${pane} [data-apple="unavailable"]`)).getText(), 'Not available on this system');
        assert.equal(await driver.findElement(By.css(`${pane} #ki-local-model option`)).getText(), 'Gemma 4 E4B — 5,4 GB download, needs 16+ GB RAM');
        await themeShots(driver, 'settings-ki');

        // A key the service refuses: stored, but its test fails with the code's text.
        await driver.findElement(By.css(`${pane} [data-key-block="anthropic"] input`)).sendKeys('sk-ant-wrong');
        await driver.findElement(By.css(`${pane} [data-act="save-key"]`)).click();
        const refused = await driver.wait(until.elementLocated(By.css(`${pane} [data-conn="error"]`)), WAIT.dialog, 'the wrong key was not refused');
        assert.equal(await refused.getAttribute('data-code'), 'invalid_key');
        assert.equal(
          await driver.findElement(By.css(`${pane} [data-failure="anthropic"]`)).getText(),
          'The API key was rejected. Check it in Settings.',
        );
        await driver.findElement(By.css(`${pane} [data-act="remove-key"]`)).click();

        await (await driver.wait(until.elementLocated(By.css(`${pane} [data-key-block="anthropic"] input`)), WAIT.dialog)).sendKeys(`  ${KEY} `);
        await driver.findElement(By.css(`${pane} [data-act="save-key"]`)).click();
        const ok = await driver.wait(until.elementLocated(By.css(`${pane} [data-conn="ok"]`)), WAIT.dialog, 'the key test never passed');
        assert.equal(await ok.getText(), '✓ connected');
        const probe = services.requests.filter((r) => r.provider === 'anthropic').at(-1);
        assert.equal(probe.headers['x-api-key'], KEY);
        assert.equal(probe.body.model, 'claude-sonnet-4-5');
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
        assert.ok(services.requests.some((r) => r.provider === 'ollama' && r.path === '/api/tags'));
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
    await services.stop();
    await keyring.stop();
  }
});
