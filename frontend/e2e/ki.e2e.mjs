// The assistant in the real window: a plain chat streamed from a fake Ollama
// server, and the agent over a fake Messages API with its key in a keyring of
// the test's own, each answer arriving on its channel in order.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { inPage, startProgramWithEnv } from './support.mjs';
import { appSettings, makeVault, until_ } from './vaults.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A server on 127.0.0.1 whose `handler(req, body, res)` answers each request.
async function fakeService(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      handler(req, body, res);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, requests, address: `127.0.0.1:${server.address().port}` };
}

// Sends one streamed request from the page and collects its channel's events.
function streamed(driver, cmd, args) {
  return inPage(
    driver,
    `(done, cmd, args) => {
      const events = [];
      const ch = window.nbBridge.channel((m) => events.push(m));
      // The bridge forgets a channel once its end marker and every message before it arrived.
      const closed = () => !window.nbBridge.channels.has(ch.id);
      window.nbBridge.invoke(cmd, { ...args, onEvent: ch }).then(
        (value) => { const wait = () => (closed() ? done({ ok: true, value, events }) : setTimeout(wait, 20)); wait(); },
        (error) => done({ ok: false, error: String(error), events }));
    }`,
    cmd,
    args,
  );
}

async function startIn(root, env) {
  mkdirSync(join(appSettings(), '..'), { recursive: true });
  writeFileSync(appSettings(), JSON.stringify({ last_vault: root }));
  const driver = await startProgramWithEnv(env);
  await driver.wait(until.elementLocated(By.css('.shell')), 15000, 'the app shell never showed');
  return driver;
}

test('a plain chat streams its tokens in order, then one Done', async () => {
  const ollama = await fakeService((req, body, res) => {
    res.writeHead(200, { 'content-type': 'application/x-ndjson' });
    const lines = ['Hal', 'lo', ' Welt'].map((t) => JSON.stringify({ message: { role: 'assistant', content: t }, done: false }));
    lines.push(JSON.stringify({ message: { role: 'assistant', content: '' }, done: true }));
    (async () => {
      for (const l of lines) {
        res.write(l + '\n');
        await sleep(30);
      }
      res.end();
    })();
  });
  const root = makeVault({ '00_Inbox.md': '# Inbox\n' });
  const driver = await startIn(root, { OLLAMA_HOST: ollama.address });
  try {
    const r = await streamed(driver, 'ki_send_message', {
      provider: 'ollama',
      model: 'llama3',
      messages: [{ role: 'user', content: 'Hallo?' }],
    });
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value, null);
    assert.deepEqual(r.events, [
      { type: 'token', text: 'Hal' },
      { type: 'token', text: 'lo' },
      { type: 'token', text: ' Welt' },
      { type: 'done', text: 'Hallo Welt' },
    ]);
    assert.equal(ollama.requests.length, 1);
    assert.equal(
      ollama.requests[0].body,
      '{"model":"llama3","messages":[{"role":"user","content":"Hallo?"}],"stream":true}',
    );
  } finally {
    await driver.quit().catch(() => {});
    ollama.server.close();
    rmSync(root, { recursive: true, force: true });
  }
});

// A private session bus that activates nothing, with gnome-keyring on it.
async function privateKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'nimbra-e2e-keyring-'));
  writeFileSync(
    join(dir, 'bus.conf'),
    `<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
     <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
     </busconfig>`,
  );
  const bus = spawn('dbus-daemon', [`--config-file=${join(dir, 'bus.conf')}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    bus.on('error', reject);
  });
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('test-password');
  await sleep(500);
  return {
    address,
    stop() {
      keyring.kill();
      bus.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('the agent reads a note through its tool: Token, Tool, Done in order', async () => {
  let turn = 0;
  const api = await fakeService((req, body, res) => {
    const content =
      turn++ === 0
        ? [
            { type: 'text', text: 'Ich lese nach.' },
            { type: 'tool_use', id: 'toolu_1', name: 'read_note', input: { path: 'Projekte/Plan.md' } },
          ]
        : [{ type: 'text', text: 'Der Plan steht.' }];
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ type: 'message', role: 'assistant', content, stop_reason: turn === 1 ? 'tool_use' : 'end_turn' }));
  });
  const keyring = await privateKeyring();
  const root = makeVault({ '00_Inbox.md': '# Inbox\n', 'Projekte/Plan.md': 'Schritt eins\n' });
  const driver = await startIn(root, {
    NIMBRA_ANTHROPIC_BASE_URL: `http://${api.address}`,
    DBUS_SESSION_BUS_ADDRESS: keyring.address,
  });
  try {
    await until_(
      async () => (await inPage(driver, `(done) => window.nbBridge.invoke('ki_store_key', { provider: 'anthropic', key: 'sk-e2e' }).then(() => done(true), () => done(false))`)),
      10000,
      'the key in the private keyring',
    );
    const r = await streamed(driver, 'ki_agent_message', {
      provider: 'anthropic',
      model: 'claude-x',
      messages: [{ role: 'user', content: 'Wie steht der Plan?' }],
    });
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value, null);
    assert.deepEqual(r.events, [
      { type: 'token', text: 'Ich lese nach.' },
      { type: 'tool', name: 'read_note', detail: 'Projekte/Plan.md' },
      { type: 'token', text: 'Der Plan steht.' },
      { type: 'done', text: 'Ich lese nach.\nDer Plan steht.' },
    ]);
    assert.equal(api.requests.length, 2);
    assert.equal(api.requests[0].headers['x-api-key'], 'sk-e2e');
    const second = JSON.parse(api.requests[1].body);
    assert.deepEqual(second.messages[2].content, [
      { type: 'tool_result', tool_use_id: 'toolu_1', content: 'Schritt eins\n', is_error: false },
    ]);
  } finally {
    await driver.quit().catch(() => {});
    api.server.close();
    keyring.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
