// No child outlives the program. The local model server (a stand-in that
// starts a child of its own) runs, and a run of the coding agent (a stand-in
// script that starts a grandchild and keeps working) is under way, when the
// program is told to end: by SIGTERM, SIGINT, SIGHUP, or its window closed.
// The program must end promptly, and with it every process of the groups
// of the server and of the agent, judged by the process ids they recorded.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NIMBRA_BIN, launch } from './support.mjs';
import { makeVault, until_, workingPage } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const fakeServer = join(dirname(NIMBRA_BIN ?? ''), '..', '..', 'tests', 'fake_llama_server');
// A generous bound on a busy machine, far below the minutes a run of the agent may take.
const PROMPT_EXIT_MS = 15000;

// The state and group of a process, from /proc; none once it is gone.
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'latin1');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: rest[0], pgid: Number(rest[2]) };
  } catch {
    return null;
  }
}
// Gone, or a zombie that only waits for whoever inherited it to reap it.
const gone = (pid) => {
  const s = stat(pid);
  return s === null || s.state === 'Z';
};
// Every live process whose group is `pgid`.
function membersOf(pgid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const s = stat(entry);
    if (s && s.pgid === pgid && s.state !== 'Z') out.push(Number(entry));
  }
  return out;
}

const readPids = (file) => (existsSync(file) ? readFileSync(file, 'utf8').trim().split(/\s+/).map(Number) : null);

// A home with the stand-in coding agent, a data folder with the local engine
// installed (the stand-in server as its program) and the vault as the last one.
function world() {
  const base = mkdtempSync(join(tmpdir(), 'nimbra-e2e-children-'));
  const home = join(base, 'home');
  const data = join(base, 'data');
  const record = join(base, 'record');
  mkdirSync(record);
  const agent = join(home, '.local', 'bin', 'claude');
  mkdirSync(dirname(agent), { recursive: true });
  // Records its pid, its parent's (the program's) and its grandchild's, says
  // a word and keeps working until it is ended.
  writeFileSync(
    agent,
    `#!/bin/sh
sleep 600 &
echo "$$ $PPID $!" > '${record}/agent.tmp' && mv '${record}/agent.tmp' '${record}/agent'
printf '%s\\n' '{"type":"assistant","message":{"content":[{"type":"text","text":"Ich arbeite"}]}}'
wait
`,
  );
  chmodSync(agent, 0o755);
  const appData = join(data, 'com.harrowfen.Nimbra-Prod');
  const localAi = join(appData, 'local-ai');
  mkdirSync(join(localAi, 'engine', 'b9870'), { recursive: true });
  mkdirSync(join(localAi, 'models'), { recursive: true });
  copyFileSync(fakeServer, join(localAi, 'engine', 'b9870', 'llama-server'));
  chmodSync(join(localAi, 'engine', 'b9870', 'llama-server'), 0o755);
  writeFileSync(join(localAi, 'models', 'gemma-4-E4B-it-Q4_K_M.gguf'), JSON.stringify({ record, grandchild: true }));
  writeFileSync(join(localAi, 'meta.json'), JSON.stringify({ modelId: 'gemma-4-e4b' }));
  const vault = makeVault({ '00_Inbox.md': '# Inbox\n' });
  writeFileSync(join(appData, 'app-settings.json'), JSON.stringify({ last_vault: vault }));
  return {
    record,
    env: { HOME: home, XDG_DATA_HOME: data },
    remove() {
      rmSync(base, { recursive: true, force: true });
      rmSync(vault, { recursive: true, force: true });
    },
  };
}

// Asks in the page for an answer of `provider` and collects its events.
function ask(driver, provider, text) {
  return driver.executeScript(
    `const [provider, text] = arguments;
     (window.__events ??= {})[provider] = [];
     window.nbBridge.invoke('ki_send_message', {
       provider, model: 'local', messages: [{ role: 'user', content: text }], maxTokens: null, notePath: null,
       thinking: null, onEvent: window.nbBridge.channel((m) => window.__events[provider].push(m)),
     }).catch((e) => window.__events[provider].push({ type: 'error', message: String(e) }));`,
    provider,
    text,
  );
}
const events = (driver, provider) => driver.executeScript('return (window.__events ?? {})[arguments[0]] ?? []', provider);

// The server and its child: the pid in the name of the file it wrote at start.
function serverPids(record) {
  const args = readdirSync(record).find((n) => n.endsWith('.args'));
  if (!args) return null;
  const pid = Number(args.split('.')[0]);
  const child = readPids(join(record, `${pid}.grandchild`));
  return child ? [pid, child[0]] : null;
}

const ways = [
  { name: 'SIGTERM', end: (pid) => process.kill(pid, 'SIGTERM') },
  { name: 'SIGINT', end: (pid) => process.kill(pid, 'SIGINT') },
  { name: 'SIGHUP', end: (pid) => process.kill(pid, 'SIGHUP') },
  {
    name: 'a window close',
    end: () => assert.equal(spawnSync('python3', [helper, 'close', 'Nimbra']).status, 0, 'no window to close'),
  },
];

for (const way of ways) {
  test(`${way.name} during a run of the coding agent ends the program, the agent's group and the local server's group`, async () => {
    const w = world();
    const driver = await launch({ env: w.env, ready: workingPage });
    let program;
    let recorded = [];
    try {
      // The local server started by a chat, and answering.
      await ask(driver, 'local-ai', 'Hallo');
      const local = await until_(
        async () => (await events(driver, 'local-ai')).find((e) => e.type === 'done' || e.type === 'error'),
        60000,
        'the local answer',
      );
      assert.equal(local.type, 'done', JSON.stringify(local));
      const [server, serverChild] = await until_(() => serverPids(w.record), 30000, 'the server pids');

      // A run of the agent under way.
      await ask(driver, 'claude-code', 'Räum auf');
      const [agent, parent, grandchild] = await until_(() => readPids(join(w.record, 'agent')), 60000, 'the agent pids');
      await until_(async () => (await events(driver, 'claude-code')).some((e) => e.type === 'token'), 30000, "the agent's first word");
      program = parent;
      recorded = [agent, grandchild, server, serverChild];
      for (const pid of recorded) assert.ok(!gone(pid), `${pid} runs before the way out`);
      const groups = [stat(agent).pgid, stat(server).pgid];
      assert.deepEqual(groups, [agent, server], 'each child leads a group of its own');
      assert.ok(membersOf(agent).includes(grandchild) && membersOf(server).includes(serverChild));

      const started = Date.now();
      way.end(program);
      await until_(() => gone(program), PROMPT_EXIT_MS, 'the program to end');
      const took = Date.now() - started;
      for (const pid of recorded) assert.ok(gone(pid), `${pid} outlived the program`);
      for (const pgid of groups) assert.deepEqual(membersOf(pgid), [], `group ${pgid} outlived the program`);
      assert.ok(took < PROMPT_EXIT_MS, `ending took ${took} ms`);
    } finally {
      await driver.quit().catch(() => {});
      // Whatever a failed run left: only the processes this test recorded.
      for (const pid of [program, ...recorded]) if (pid && !gone(pid)) process.kill(pid, 'SIGKILL');
      w.remove();
    }
  });
}
