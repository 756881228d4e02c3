// The assistant in the real window against fake model services on 127.0.0.1
// in their wire formats, answers streamed a word at a time: Ollama chosen and
// tested in the settings; a question in the chat view arrives piece by piece,
// renders only what the renderer builds, is stored in the vault and listed,
// and shows in the status bar and the history; the project view's assistant
// panel answers beside a note; a stalled answer and one cut off keep what
// arrived; a cloud key saved in the settings lands in the test's own keyring,
// and the daily limit refuses a request before it leaves.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key, until } from 'selenium-webdriver';
import { startFakeModels } from './fakeModels.mjs';
import { startPrivateKeyring } from './keyring.mjs';
import { themeShots } from './settingsSupport.mjs';
import { WAIT } from './support.mjs';
import { appSettings, inNewVault, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);

// How long an answer may take to arrive in full on a busy machine.
const ANSWER_WAIT = 90000;

const MODEL = 'llama3.2:latest';
const BASE = {
  '00_Inbox.md': '# Inbox\n',
  '01_Projekte/Work/Site/Site.md': '# Site\n\nThe relaunch of the web site.\n',
  '01_Projekte/Work/Site/Site-Tasks.md': '# Site\n\n- [ ] Draft the sitemap\n',
  '02_Bereiche/Home/Home.md': '# Home\n',
};
// `files` with the assistant's settings `ki` in the vault's settings.
const withKi = (files, ki) => ({
  ...files,
  '.nimbra/settings.json': JSON.stringify({ version: 10, locale: 'en', ui: { ki } }),
});

// An answer with what the renderer builds (bold, a list, an https link) and
// what it must never build: markup of its own and a script link.
const HOSTILE = [
  'Here is **the plan** for the week:',
  '',
  '- Draft the sitemap',
  '- Water the garden',
  '',
  'Details are on [the site](https://example.org/plan).',
  '',
  'Also <img src="x" onerror="window.__kiPwned = 1"> and <script>window.__kiPwned = 2</script>',
  'and [a trap](javascript:window.__kiPwned=3) and <a href="javascript:window.__kiPwned=4">raw</a> done.',
].join('\n');

// The elements the answer renderer makes (DIV: the parts of a streamed answer).
const RENDERED = [
  'DIV',
  'P',
  'STRONG',
  'EM',
  'A',
  'CODE',
  'PRE',
  'UL',
  'OL',
  'LI',
  'HR',
  'BR',
  'BLOCKQUOTE',
  'SPAN',
  'TABLE',
  'THEAD',
  'TBODY',
  'TR',
  'TH',
  'TD',
];

// The start of the vault is over: no loading overlay covers the window.
async function settled(driver) {
  await driver.wait(until.elementLocated(By.css('.sb-row, .rail')), WAIT.start);
  await until_(async () => (await driver.findElements(By.css('.boot-overlay'))).length === 0, WAIT.start, 'the loading overlay gone');
}

const vaultSettings = (root) => JSON.parse(readFileSync(join(root, '.nimbra', 'settings.json'), 'utf8'));
const kiOnDisk = (root, field, want, what) =>
  until_(() => vaultSettings(root).ui?.ki?.[field] === want, WAIT.dialog, `${what} in the vault's settings`);

// Opens the settings at the AI Integration section.
async function openKiSettings(driver) {
  press('Control_L+comma');
  await driver.wait(until.elementLocated(By.css('#settings-title')), WAIT.dialog, 'no settings dialog');
  await (await driver.findElement(By.css('[data-section="ki"]'))).click();
  return driver.wait(until.elementLocated(By.css('[data-pane="ki"] .ki-providers')), WAIT.dialog, 'no AI Integration section');
}

async function closeSettings(driver) {
  await (await driver.findElement(By.css('.settings-pane .pane-head .close'))).click();
  await until_(async () => (await driver.findElements(By.css('#settings-title'))).length === 0, WAIT.dialog, 'the settings closed');
}

async function chooseProvider(driver, root, id) {
  await (await driver.findElement(By.css(`[data-provider="${id}"] input[type="radio"]`))).click();
  await kiOnDisk(root, 'provider', id, `provider ${id}`);
  return driver.wait(until.elementLocated(By.css(`[data-provider="${id}"].chosen .ki-details`)), WAIT.dialog, `the details of ${id}`);
}

// Types `text` over what a settings field holds and leaves it, so it is committed.
async function fillField(driver, css, text) {
  const field = await driver.wait(until.elementLocated(By.css(css)), WAIT.dialog, `no ${css}`);
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center' })`, field);
  await field.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
  await field.sendKeys(text, Key.TAB);
}

// The status bar as {cls, text, model}, or null while it is not shown.
const statusBar = (driver) =>
  driver.executeScript(
    `const bar = document.querySelector('.statusbar');
     return bar && { cls: bar.className, text: bar.querySelector('.text').textContent, model: bar.querySelector('.model').textContent };`,
  );
const statusReads = (driver, text, what) => until_(async () => (await statusBar(driver))?.text === text, WAIT.dialog, what);

// Records every text the last answer of the panel in `scope` shows, with
// whether the panel was still streaming then.
const watchAnswers = (driver, scope) =>
  driver.executeScript(
    `const scope = document.querySelector(arguments[0]);
     window.__kiStates = [];
     const note = () => {
       const answers = scope.querySelectorAll('.ki-msg.ki:not(.thinking) .ki-md');
       const last = answers[answers.length - 1];
       const text = last ? last.textContent : '';
       const states = window.__kiStates;
       if (text && (states.length === 0 || states[states.length - 1].text !== text))
         states.push({ text, streaming: !!scope.querySelector('.ki-chat-send.stop') });
     };
     window.__kiWatch?.disconnect();
     window.__kiWatch = new MutationObserver(note);
     window.__kiWatch.observe(scope, { subtree: true, childList: true, characterData: true });`,
    scope,
  );

async function ask(driver, scope, question) {
  const input = await driver.wait(until.elementLocated(By.css(`${scope} .ki-chat-input`)), WAIT.dialog, 'no chat input');
  await input.click();
  await input.sendKeys(question, Key.ENTER);
}

// Waits until the panel has finished its `n`th answer and returns its element.
async function answered(driver, scope, n) {
  await until_(
    () =>
      driver.executeScript(
        `const s = document.querySelector(arguments[0]);
       return !!s && !s.querySelector('.ki-chat-send.stop') && s.querySelectorAll('.ki-msg.ki:not(.thinking) .ki-msg-actions').length >= arguments[1];`,
        scope,
        n,
      ),
    ANSWER_WAIT,
    `answer ${n} finished`,
  );
  const answers = await driver.findElements(By.css(`${scope} .ki-msg.ki:not(.thinking)`));
  return answers[n - 1];
}

const chatFiles = (root) => {
  const dir = join(root, '.nimbra', 'ki-chats');
  return existsSync(dir) ? readdirSync(dir).filter((n) => n.endsWith('.md')) : [];
};

// The turns of a stored chat, below its front matter.
const chatBody = (text) => text.slice(text.indexOf('\n---\n') + 5);

test('Ollama chosen and tested in the settings answers in the chat view: streamed, rendered safely, stored, listed, in the status bar and the history', async () => {
  const models = await startFakeModels({ pieceDelayMs: 200, answer: () => HOSTILE });
  try {
    await inNewVault(
      BASE,
      async (driver, root) => {
        await settled(driver);
        await openKiSettings(driver);
        await chooseProvider(driver, root, 'ollama');
        await fillField(driver, '[data-model="ollama"]', MODEL);
        await kiOnDisk(root, 'ollamaModel', MODEL, 'the Ollama model');
        assert.equal(models.requests.length, 0, 'nothing reached the service before the test');
        await (await driver.findElement(By.css('[data-provider="ollama"] [data-act="test"]'))).click();
        await driver.wait(until.elementLocated(By.css('[data-provider="ollama"] [data-conn="ok"]')), WAIT.dialog, 'the connection never tested ok');
        assert.deepEqual(
          models.requests.map((r) => `${r.method} ${r.path}`),
          ['GET /api/tags'],
        );
        await themeShots(driver, 'assistant-settings-ollama');
        await closeSettings(driver);

        await statusReads(driver, 'AI ready', 'the status bar ready');
        press('Control_L+Shift_L+k');
        const view = '[data-view="ki-chat"]';
        await driver.wait(until.elementLocated(By.css(`${view} .conv-empty`)), WAIT.dialog, 'the chat view with no conversations');

        await watchAnswers(driver, view);
        await ask(driver, view, 'What is the plan?');
        // Streaming: the status bar is busy and the answer grows.
        await until_(
          () => driver.executeScript(`return (window.__kiStates ?? []).filter((s) => s.streaming).length >= 3`),
          ANSWER_WAIT,
          'two pieces of the answer shown while it streams',
        );
        assert.match((await statusBar(driver)).cls, /\bthinking\b/);
        await themeShots(driver, 'assistant-chat-streaming');

        const answer = await answered(driver, view, 1);
        const states = await driver.executeScript('return window.__kiStates');
        const final = states[states.length - 1].text;
        // Two distinct parts of the answer showed while it was still coming.
        const partial = states.filter((s) => s.streaming && s.text.length < final.length);
        assert.ok(partial.length >= 2, JSON.stringify(states));
        assert.equal(models.chatRequests('ollama').length, 1);
        const sent = models.chatRequests('ollama')[0].body;
        assert.equal(models.chatRequests('ollama')[0].path, '/api/chat');
        assert.equal(sent.model, MODEL);
        assert.equal(sent.stream, true);
        assert.deepEqual(sent.messages.at(-1), { role: 'user', content: 'What is the plan?' });

        // Only what the renderer built: bold, a list, one https link opened outside.
        const built = await driver.executeScript(
          `const md = arguments[0].querySelector('.ki-md');
           return {
             tags: [...md.querySelectorAll('*')].map((e) => e.tagName),
             links: [...md.querySelectorAll('a')].map((a) => a.getAttribute('href')),
             attrs: [...md.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
             text: md.textContent,
             pwned: window.__kiPwned ?? null,
           };`,
          answer,
        );
        assert.deepEqual(
          built.tags.filter((t) => !RENDERED.includes(t)),
          [],
          `foreign elements: ${built.tags.join(' ')}`,
        );
        assert.ok(built.tags.includes('STRONG') && built.tags.includes('LI'), built.tags.join(' '));
        assert.deepEqual(built.links, ['https://example.org/plan']);
        assert.deepEqual(built.attrs, []);
        assert.equal(built.pwned, null);
        // The markup is shown as the text it is.
        assert.match(built.text, /<img src="x" onerror="window.__kiPwned = 1">/);
        assert.match(built.text, /<script>window.__kiPwned = 2<\/script>/);
        await themeShots(driver, 'assistant-chat-finished');

        // Stored under .nimbra/ki-chats with both turns, as written.
        const file = await until_(
          () => {
            const names = chatFiles(root);
            if (names.length !== 1) return null;
            const text = readFileSync(join(root, '.nimbra', 'ki-chats', names[0]), 'utf8');
            return text.includes('done.') ? { name: names[0], text } : null;
          },
          WAIT.dialog,
          'the stored chat with the whole answer',
        );
        assert.match(file.name, /^chat-\d+\.md$/);
        assert.match(file.text, /^---\ntitle: "What is the plan\?"\ncreated: .+\nupdated: .+\nthinking: false\nweb: false\n---\n/);
        assert.equal(chatBody(file.text), `\n<!-- user -->\nWhat is the plan?\n\n<!-- assistant -->\n${HOSTILE}\n`);

        // Listed, and the open one is marked.
        const item = await driver.wait(until.elementLocated(By.css(`${view} .conv-item.active .conv-open`)), WAIT.dialog, 'the chat in the list');
        assert.equal(await item.getAttribute('title'), 'What is the plan?');
        assert.equal((await driver.findElements(By.css(`${view} .conv-item`))).length, 1);

        // The status bar is ready again and names the model; the history holds the request.
        await statusReads(driver, 'AI ready', 'the status bar ready after the answer');
        assert.equal((await statusBar(driver)).model, MODEL);
        await themeShots(driver, 'assistant-statusbar');
        await (await driver.findElement(By.css('.statusbar .statusbar-hit'))).click();
        const hist = await driver.wait(until.elementLocated(By.css('.ki-hist')), WAIT.dialog, 'no history dialog');
        // Read as text content: the dialog may still be fading in.
        const rows = await hist.findElements(By.css('.ki-hist-row'));
        assert.equal(rows.length, 1);
        const row = await rows[0].getAttribute('textContent');
        assert.match(row, /✓/);
        assert.match(row, /Chat request “What is the plan\?”/);
        assert.match(row, /\d+\.\ds/);
        await themeShots(driver, 'assistant-history');
        await hist.findElement(By.css('.ki-hist-close')).click();
        await until_(async () => (await driver.findElements(By.css('.ki-hist'))).length === 0, WAIT.dialog, 'the history closed');

        // A second question goes with the first exchange; the same file grows.
        await ask(driver, view, 'And after that?');
        await answered(driver, view, 2);
        const second = models.chatRequests('ollama')[1].body.messages.filter((m) => m.role !== 'system');
        assert.deepEqual(
          second.map((m) => m.role),
          ['user', 'assistant', 'user'],
        );
        assert.equal(second[1].content, HOSTILE);
        await until_(
          () => {
            const names = chatFiles(root);
            return (
              names.length === 1 &&
              chatBody(readFileSync(join(root, '.nimbra', 'ki-chats', names[0]), 'utf8')).split('<!-- assistant -->').length === 3
            );
          },
          WAIT.dialog,
          'the second exchange in the same file',
        );
      },
      models.env,
    );
  } finally {
    await models.stop();
  }
});

test("the project view's assistant panel answers beside the open note", async () => {
  const models = await startFakeModels({ pieceDelayMs: 150, answer: () => 'The relaunch needs a **sitemap** first.' });
  try {
    await inNewVault(
      withKi(BASE, { provider: 'ollama', ollamaModel: MODEL }),
      async (driver) => {
        await settled(driver);
        const row = await driver.wait(
          until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='Active']]")),
          WAIT.dialog,
          'no board row',
        );
        await driver.executeScript('arguments[0].click()', row);
        const card = await driver.wait(until.elementLocated(By.css('.card[data-folder="01_Projekte/Work/Site"]')), WAIT.dialog, 'no project card');
        await card.click();
        const project = '[data-view="project"][data-folder="01_Projekte/Work/Site"]';
        await driver.wait(until.elementLocated(By.css(`${project} .cm-content`)), WAIT.dialog, 'the project note never opened');
        const tab = await driver.wait(
          until.elementLocated(
            By.xpath(
              "//div[@data-view='project']//button[@role='tab'][normalize-space()='AI'] | //div[@data-view='project']//button[@aria-label='AI']",
            ),
          ),
          WAIT.dialog,
          'no assistant tab',
        );
        await tab.click();
        const pane = `${project} .ki-pane`;
        await driver.wait(until.elementLocated(By.css(`${pane} .ki-chat-input`)), WAIT.dialog, 'no assistant panel');
        await ask(driver, pane, 'What comes first?');
        const answer = await answered(driver, pane, 1);
        assert.equal(await answer.findElement(By.css('.ki-md')).getText(), 'The relaunch needs a sitemap first.');
        assert.equal(await answer.findElement(By.css('.ki-md strong')).getText(), 'sitemap');
        assert.equal(models.chatRequests('ollama').length, 1);
        assert.deepEqual(models.chatRequests('ollama')[0].body.messages.at(-1), { role: 'user', content: 'What comes first?' });
        await themeShots(driver, 'assistant-project-panel');
      },
      models.env,
    );
  } finally {
    await models.stop();
  }
});

test("the project's assistant drawer stays open on a click into the note while it answers, and closing it stops and keeps the conversation", async () => {
  let asked = 0;
  const models = await startFakeModels({
    pieceDelayMs: 150,
    answer: () =>
      ++asked === 1 ? 'First answer comes in many small words so that it takes a while.' : { pieces: ['Second ', 'answer ', 'stops '], end: 'stall' },
  });
  try {
    await inNewVault(
      withKi(BASE, { provider: 'ollama', ollamaModel: MODEL }),
      async (driver, root) => {
        await settled(driver);
        const row = await driver.wait(
          until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='Active']]")),
          WAIT.dialog,
          'no board row',
        );
        await driver.executeScript('arguments[0].click()', row);
        await (await driver.wait(until.elementLocated(By.css('.card[data-folder="01_Projekte/Work/Site"]')), WAIT.dialog, 'no project card')).click();
        const project = '[data-view="project"][data-folder="01_Projekte/Work/Site"]';
        const note = await driver.wait(until.elementLocated(By.css(`${project} .cm-content`)), WAIT.dialog, 'the project note never opened');
        await (await driver.findElement(By.xpath("//div[@data-view='project']//button[@aria-label='AI']"))).click();
        const pane = `${project} .ki-pane`;
        await driver.wait(until.elementLocated(By.css(`${pane} .ki-chat-input`)), WAIT.dialog, 'no assistant panel');

        // A click into the note while the answer comes leaves the drawer and the answer alone.
        await ask(driver, pane, 'What comes first?');
        await until_(() => driver.executeScript(`return !!document.querySelector(arguments[0] + ' .ki-md')`, pane), ANSWER_WAIT, 'the answer begun');
        await note.click();
        assert.equal((await driver.findElements(By.css(pane))).length, 1, 'the drawer closed on a click into the note');
        const first = await answered(driver, pane, 1);
        assert.equal(await first.findElement(By.css('.ki-md')).getText(), 'First answer comes in many small words so that it takes a while.');

        // Closed while the second answer comes: stopped, and the conversation kept as far as it came.
        await ask(driver, pane, 'And then?');
        await until_(
          () => driver.executeScript(`return document.querySelectorAll(arguments[0] + ' .ki-md').length === 2`, pane),
          ANSWER_WAIT,
          'the second answer begun',
        );
        await (await driver.findElement(By.css(`${project} .pane-head [aria-label="Close"]`))).click();
        await until_(async () => (await driver.findElements(By.css(pane))).length === 0, WAIT.dialog, 'the drawer closed');
        const body = await until_(
          () => {
            const names = chatFiles(root);
            if (names.length !== 1) return null;
            const text = chatBody(readFileSync(join(root, '.nimbra', 'ki-chats', names[0]), 'utf8'));
            // Closed after the first piece or a later one: what came is kept.
            return text.includes('And then?') && /Second/.test(text) ? text : null;
          },
          WAIT.dialog,
          "the drawer's conversation stored",
        );
        assert.match(
          body,
          /<!-- user -->\nWhat comes first\?\n\n<!-- assistant -->\nFirst answer comes in many small words so that it takes a while\.\n\n<!-- user -->\nAnd then\?\n\n<!-- assistant -->\nSecond\b/,
        );

        // Opened again, the drawer shows the conversation.
        await (await driver.findElement(By.xpath("//div[@data-view='project']//button[@aria-label='AI']"))).click();
        await driver.wait(until.elementLocated(By.css(`${pane} .ki-chat-input`)), WAIT.dialog, 'no assistant panel again');
        const shown = await driver.executeScript(
          `return [...document.querySelectorAll(arguments[0] + ' .ki-msg')].map((m) => m.textContent.trim())`,
          pane,
        );
        assert.equal(shown.length, 4, JSON.stringify(shown));
        assert.equal(shown[2], 'And then?');
      },
      models.env,
    );
  } finally {
    await models.stop();
  }
});

// The stall limit the program gets for the next flow: long enough for the
// waiting answer to show its time first.
const STALL_MS = 6000;

test('a stalled answer shows how long it waits and names the stall; an answer cut off keeps what arrived; both stay in the chat on disk', async () => {
  let asked = 0;
  const models = await startFakeModels({
    pieceDelayMs: 100,
    answer: () => (++asked === 1 ? { pieces: ['Once ', 'upon ', 'a '], end: 'stall' } : { pieces: ['The ', 'end ', 'came '], end: 'cut' }),
  });
  try {
    await inNewVault(
      withKi(BASE, { provider: 'ollama', ollamaModel: MODEL }),
      async (driver, root) => {
        await settled(driver);
        press('Control_L+Shift_L+k');
        const view = '[data-view="ki-chat"]';
        await driver.wait(until.elementLocated(By.css(`${view} .conv-empty`)), WAIT.dialog, 'the chat view with no conversations');
        // Every waiting time the answer shows.
        await driver.executeScript(
          `window.__kiWaits = [];
           new MutationObserver(() => {
             for (const w of document.querySelectorAll('.ki-waited')) {
               if (window.__kiWaits.at(-1) !== w.textContent) window.__kiWaits.push(w.textContent);
             }
           }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
        );

        await ask(driver, view, 'Tell me a story');
        const stalled = await answered(driver, view, 1);
        const shown = (el, css) => el.findElement(By.css(css)).getAttribute('textContent');
        assert.equal((await shown(stalled, '.ki-md')).trim(), 'Once upon a');
        const stallText = await shown(stalled, '.ki-error-text');
        const waitedS = Number(/^No answer from the AI provider for (\d+) s\.$/.exec(stallText)?.[1]);
        assert.ok(waitedS >= STALL_MS / 1000 && waitedS < 60, stallText);
        assert.equal(await shown(stalled, '.ki-error-detail'), `no answer for ${STALL_MS / 1000} s`);
        const waits = await driver.executeScript('return window.__kiWaits');
        assert.ok(
          waits.some((w) => /^no answer for [3-9] s$/.test(w)),
          JSON.stringify(waits),
        );
        assert.match((await statusBar(driver)).cls, /\berror\b/);
        assert.equal((await statusBar(driver)).text, stallText);
        await themeShots(driver, 'assistant-stalled');

        // Cut off after three pieces: they stay, the error below them.
        await ask(driver, view, 'How does it end?');
        const cut = await answered(driver, view, 2);
        assert.equal((await shown(cut, '.ki-md')).trim(), 'The end came');
        assert.equal(await shown(cut, '.ki-error-text'), 'The response was cut off before it finished.');
        assert.match(await shown(cut, '.ki-error-detail'), /^network error: /);
        // The second question went with the part of the first answer that came.
        const second = models.chatRequests('ollama')[1].body.messages;
        assert.deepEqual(
          second.map((m) => [m.role, m.content.trim()]),
          [
            ['user', 'Tell me a story'],
            ['assistant', 'Once upon a'],
            ['user', 'How does it end?'],
          ],
        );

        // On disk: both questions and both partial answers.
        const body = await until_(
          () => {
            const names = chatFiles(root);
            if (names.length !== 1) return null;
            const text = chatBody(readFileSync(join(root, '.nimbra', 'ki-chats', names[0]), 'utf8'));
            return text.includes('The end came') ? text : null;
          },
          WAIT.dialog,
          'the stored chat with both partial answers',
        );
        assert.match(
          body,
          /<!-- user -->\nTell me a story\n\n<!-- assistant -->\nOnce upon a\s*\n\n<!-- user -->\nHow does it end\?\n\n<!-- assistant -->\nThe end came\s*$/,
        );

        // The history names both failures with the provider's own message.
        await (await driver.findElement(By.css('.statusbar .statusbar-hit'))).click();
        const hist = await driver.wait(until.elementLocated(By.css('.ki-hist')), WAIT.dialog, 'no history dialog');
        const rows = await Promise.all((await hist.findElements(By.css('.ki-hist-row'))).map((r) => r.getAttribute('textContent')));
        assert.equal(rows.length, 2);
        assert.match(rows[0], /✗.*Chat request “How does it end\?” · The response was cut off before it finished\. \(network error: /);
        assert.match(
          rows[1],
          new RegExp(`✗.*Chat request “Tell me a story” · No answer from the AI provider for \\d+ s\\. \\(no answer for ${STALL_MS / 1000} s\\)`),
        );
      },
      { ...models.env, NIMBRA_TEST_KI_STALL_MS: String(STALL_MS) },
    );
  } finally {
    await models.stop();
  }
});

// Every file under `dir` whose bytes hold `needle`.
function filesHolding(dir, needle) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, name))
    .filter((path) => statSync(path).isFile() && readFileSync(path).includes(needle));
}

const DAILY_LIMIT_TEXT = 'The daily limit of requests to cloud models is reached. Raise it in Settings or try again tomorrow.';

test('a cloud key saved in the settings lands in the keyring, and with three requests a day the probe and two questions use them up and the third question never leaves', async () => {
  const KEY = 'sk-e2e-Key_0123456789abcdef';
  let asked = 0;
  // The connection check asks without a stream; only questions are numbered.
  const models = await startFakeModels({ pieceDelayMs: 100, answer: (r) => (r.body.stream ? `Answer number ${++asked}.` : 'pong') });
  const keyring = await startPrivateKeyring();
  const dataDir = join(appSettings(), '..');
  // The count of this day starts empty, whatever ran before in this data folder.
  const countFile = join(dataDir, 'ki-requests.json');
  rmSync(countFile, { force: true });
  try {
    await inNewVault(
      BASE,
      async (driver, root) => {
        await settled(driver);
        await openKiSettings(driver);
        await chooseProvider(driver, root, 'openai');
        const keyInput = await driver.wait(until.elementLocated(By.css('[data-key-block="openai"] .ki-key-input')), WAIT.dialog, 'no key field');
        await keyInput.sendKeys(`  ${KEY} `);
        await (await driver.findElement(By.css('[data-key-block="openai"] [data-act="save-key"]'))).click();
        // Saving tests the key: one probe with the key, which counts as a request.
        await driver.wait(until.elementLocated(By.css('[data-key-block="openai"] [data-conn="ok"]')), WAIT.dialog, 'the saved key never tested ok');
        assert.equal(models.requests.length, 1);
        const probe = models.requests[0];
        assert.equal(`${probe.method} ${probe.path}`, 'POST /v1/chat/completions');
        assert.equal(probe.headers.authorization, `Bearer ${KEY}`);
        assert.equal(probe.body.stream, undefined);

        // In the test's keyring, trimmed, and nowhere in the vault or the program's data.
        const lookup = spawnSync('secret-tool', ['lookup', 'service', 'com.harrowfen.nimbra.ki', 'account', 'openai'], {
          env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.address },
          encoding: 'utf8',
        });
        assert.equal(lookup.status, 0, lookup.stderr);
        assert.equal(lookup.stdout, KEY);
        assert.deepEqual(filesHolding(root, KEY), []);
        assert.deepEqual(filesHolding(dataDir, KEY), []);
        assert.equal(await driver.findElement(By.css('[data-key-block="openai"] .ki-key-dots')).isDisplayed(), true);

        await fillField(driver, '#ki-requests', '3');
        await kiOnDisk(root, 'requestsPerDay', 3, 'the daily limit');
        await themeShots(driver, 'assistant-settings-cloud');
        await closeSettings(driver);

        press('Control_L+Shift_L+k');
        const view = '[data-view="ki-chat"]';
        for (const [n, question] of ['First question?', 'Second question?'].entries()) {
          await ask(driver, view, question);
          const answer = await answered(driver, view, n + 1);
          assert.equal(await answer.findElement(By.css('.ki-md')).getText(), `Answer number ${n + 1}.`);
        }
        await ask(driver, view, 'Third question?');
        const refused = await answered(driver, view, 3);
        assert.match(await refused.getAttribute('class'), /\berror\b/);
        assert.equal(await refused.findElement(By.css('.ki-error-text')).getText(), DAILY_LIMIT_TEXT);
        // The service saw the probe and two questions; the third never left.
        const chats = models.chatRequests('openai');
        assert.equal(chats.length, 2);
        assert.ok(chats.every((r) => r.headers.authorization === `Bearer ${KEY}`));
        assert.deepEqual(
          chats.map((r) => r.body.messages.at(-1).content),
          ['First question?', 'Second question?'],
        );
        const count = JSON.parse(readFileSync(countFile, 'utf8'));
        assert.equal(count.count, 3);
        assert.match(count.day, /^\d{4}-\d\d-\d\d$/);
        // The stored chat keeps the two exchanges and the third question, not
        // the refusal (its saves may still be on their way).
        const stored = await until_(
          () => {
            const names = chatFiles(root);
            if (names.length !== 1) return null;
            const text = chatBody(readFileSync(join(root, '.nimbra', 'ki-chats', names[0]), 'utf8'));
            return text.includes('Third question?') ? text : null;
          },
          WAIT.dialog,
          'the stored chat with the third question',
        );
        assert.equal(stored.split('<!-- assistant -->').length, 3);
        assert.ok(!stored.includes(DAILY_LIMIT_TEXT));
        await themeShots(driver, 'assistant-daily-limit');
        // The key went only to the service: still nowhere in the vault or the program's data.
        assert.deepEqual(filesHolding(root, KEY), []);
        assert.deepEqual(filesHolding(dataDir, KEY), []);
      },
      { ...models.env, DBUS_SESSION_BUS_ADDRESS: keyring.address },
    );
  } finally {
    await keyring.stop();
    await models.stop();
  }
});
