// A long assistant answer in the real window: a fake Ollama service on
// 127.0.0.1 streams a Markdown answer (1 MB in 10,000 pieces by default) into
// the chat view, while the driver keeps asking the page for a reply and typing
// into the chat's input. Prints, each beside its target: the time from the
// last piece sent to the whole answer shown, the page's answers to the
// driver's scripts and key presses during the stream, the longest stretch
// between two drawn frames, and the web engine's processor time over the
// stream. Asserts nothing. Run through bench/long_answer.sh, which provides
// the display, the driver and the program's data folders.
//
//   bench/long_answer.sh [--bytes N] [--pieces P] [--over S]
//   N defaults to 1000000, P to 10000; S (seconds to spread the pieces over)
//   to 0, as fast as the connection takes them.

import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { By, Key, until } from '../frontend/node_modules/selenium-webdriver/index.js';
import { programPid, WAIT } from '../frontend/e2e/support.mjs';
import { inNewVault, until_ } from '../frontend/e2e/vaults.mjs';

const TARGET = { shownMs: 2000, replyMs: 100, keyMs: 100, heldMs: 200 };

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}
const bytes = option('--bytes', 1_000_000);
const pieceCount = option('--pieces', 10_000);
const overS = option('--over', 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MODEL = 'llama3.2:latest';
const END = 'END-OF-THE-ANSWER';

// An answer as a model writes one: headings, paragraphs, lists, code, a table.
function answerText() {
  const blocks = [];
  for (let n = 0; blocks.join('').length < bytes; n++) {
    switch (n % 6) {
      case 0:
        blocks.push(`## Part ${n / 6 + 1}\n\n`);
        break;
      case 1:
      case 4:
        blocks.push(`This is paragraph ${n}, with **bold** words, some \`code\`, a [link](https://example.org/${n}) and ` +
          'enough ordinary text to wrap over several lines of the chat view, as an answer does when it explains a step. '.repeat(3) + '\n\n');
        break;
      case 2:
        blocks.push(Array.from({ length: 6 }, (_, i) => `- item ${i} of list ${n}, *slightly* emphasised\n`).join('') + '\n');
        break;
      case 3:
        blocks.push('```ts\n' + Array.from({ length: 12 }, (_, i) => `const value${i} = compute(${i}, "text ${n}");\n`).join('') + '```\n\n');
        break;
      default:
        blocks.push('| column | value |\n|---|---:|\n' + Array.from({ length: 5 }, (_, i) => `| row ${i} | ${n * i} |\n`).join('') + '\n');
    }
  }
  return blocks.join('').slice(0, bytes - END.length - 2) + `\n\n${END}`;
}

function cut(text, count) {
  const size = Math.ceil(text.length / count);
  const out = [];
  for (let at = 0; at < text.length; at += size) out.push(text.slice(at, at + size));
  return out;
}

// The fake Ollama service: the connection check and one streamed answer;
// `lastPieceAt` is when the answer's last line was handed to the socket.
async function startService(pieces) {
  const state = { lastPieceAt: 0, firstPieceAt: 0 };
  const server = createServer(async (req, res) => {
    for await (const _ of req);
    if (req.url.startsWith('/api/tags')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ models: [{ name: MODEL, model: MODEL }] }));
      return;
    }
    res.writeHead(200, { 'content-type': 'application/x-ndjson' });
    const gap = overS > 0 ? (overS * 1000) / pieces.length : 0;
    const started = Date.now();
    state.firstPieceAt = started;
    for (const [n, piece] of pieces.entries()) {
      const line = JSON.stringify({ model: MODEL, message: { role: 'assistant', content: piece }, done: false }) + '\n';
      // Wait for the socket to take a line rather than fill memory with them.
      if (!res.write(line)) await new Promise((r) => res.once('drain', r));
      if (gap > 0) {
        const due = started + (n + 1) * gap;
        if (due > Date.now()) await sleep(due - Date.now());
      }
    }
    res.end(JSON.stringify({ model: MODEL, message: { role: 'assistant', content: '' }, done: true }) + '\n');
    state.lastPieceAt = Date.now();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { state, port: server.address().port, stop: () => new Promise((r) => server.close(r)) };
}

// Processor time (user and system, in ms) of a process.
function cpuMs(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * 10;
  } catch {
    return 0; // gone meanwhile
  }
}
function descendants(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(name), ...descendants(Number(name)));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
// The program's own processor time and that of its web engine's processes.
const usage = (pid) => ({ program: cpuMs(pid), engine: descendants(pid).reduce((sum, p) => sum + cpuMs(p), 0) });

const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const line = (what, value, target, unit = 'ms') =>
  console.log(`${what.padEnd(52)} ${String(Math.round(value)).padStart(8)} ${unit}${target === undefined ? '' : `   (target ≤ ${target} ${unit})`}`);

const text = answerText();
const pieces = cut(text, pieceCount);
const service = await startService(pieces);
const files = {
  '00_Inbox.md': '# Inbox\n',
  '.nimbra/settings.json': JSON.stringify({ version: 10, locale: 'en', ui: { ki: { provider: 'ollama', ollamaModel: MODEL } } }),
};
const helper = fileURLToPath(new URL('../frontend/e2e/x11.py', import.meta.url));

console.log(`long answer: ${text.length} characters in ${pieces.length} pieces${overS ? ` over ${overS} s` : ''}`);
try {
  await inNewVault(
    files,
    async (driver) => {
      await driver.wait(until.elementLocated(By.css('.sb-row, .rail')), WAIT.start);
      await until_(async () => (await driver.findElements(By.css('.boot-overlay'))).length === 0, WAIT.start, 'the loading overlay gone');
      spawnSync('python3', [helper, 'keys', 'Nimbra', 'Control_L+Shift_L+k']);
      const view = '[data-view="ki-chat"]';
      const input = await driver.wait(until.elementLocated(By.css(`${view} .ki-chat-input`)), WAIT.dialog, 'no chat input');
      // The page notes the longest gap between two frames and when the answer is whole.
      await driver.executeScript(
        `const end = arguments[0];
         window.__bench = { gaps: [], shownAt: 0, last: performance.now() };
         const frame = (t) => {
           window.__bench.gaps.push(t - window.__bench.last);
           window.__bench.last = t;
           if (!window.__bench.shownAt) requestAnimationFrame(frame);
         };
         requestAnimationFrame(frame);
         const watch = () => {
           const md = document.querySelector('[data-view="ki-chat"] .ki-msg.ki .ki-md');
           if (md && md.getAttribute('data-drawn') === 'whole' && !document.querySelector('.ki-chat-send.stop')) {
             window.__bench.shownAt = Date.now();
             window.__bench.whole = !!md && md.textContent.includes(end);
             window.__bench.length = md ? md.textContent.length : 0;
           } else setTimeout(watch, 5);
         };
         watch();`,
        END,
      );
      await input.click();
      await input.sendKeys('Write the long one', Key.ENTER);
      const pid = programPid(driver);
      const before = usage(pid);
      const replies = [];
      const keys = [];
      while (!(await driver.executeScript('return window.__bench.shownAt'))) {
        const t0 = Date.now();
        await driver.executeScript('return 1');
        replies.push(Date.now() - t0);
        const t1 = Date.now();
        await input.sendKeys('x');
        keys.push(Date.now() - t1);
        await sleep(200);
      }
      const after = usage(pid);
      const page = await driver.executeScript('return window.__bench');
      const streamMs = service.state.lastPieceAt - service.state.firstPieceAt;
      console.log(`the answer shown whole: ${page.whole} (${page.length} characters of text)`);
      line('service: first to last piece', streamMs);
      line('last piece sent → whole answer shown', page.shownAt - service.state.lastPieceAt, TARGET.shownMs);
      line('page replies to the driver, median', percentile(replies, 50));
      line('page replies to the driver, 95th percentile', percentile(replies, 95), TARGET.replyMs);
      line('page replies to the driver, longest', Math.max(...replies));
      line('key press into the chat input, 95th percentile', percentile(keys, 95), TARGET.keyMs);
      line('key press into the chat input, longest', Math.max(...keys));
      line('longest stretch between two frames', Math.max(...page.gaps.slice(1)), TARGET.heldMs);
      line(`frames held over ${TARGET.heldMs} ms`, page.gaps.filter((g) => g > TARGET.heldMs).length, undefined, '');
      const wall = Math.max(1, page.shownAt - service.state.firstPieceAt);
      for (const part of ['engine', 'program']) {
        const spent = after[part] - before[part];
        line(`${part === 'engine' ? 'web engine' : 'program'} processor time, question to shown`, spent);
        line('  as a share of that wall time', (100 * spent) / wall, undefined, '%');
      }
    },
    { OLLAMA_HOST: `127.0.0.1:${service.port}` },
  );
} finally {
  await service.stop();
}
