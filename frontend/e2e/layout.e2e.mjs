// Every view and the trash list in the real window at its minimum size and at
// 1440 × 900, in the five languages: no view shows a horizontal scroll bar it was not made for,
// cuts a text without an ellipsis or reaches past the window's right edge. The
// views are saved as screenshots in German and dark (the board over a light
// picture) for a look by eye; E2E_LAYOUT_SHOTS=all saves every language in
// both themes. The trash list breaks a path only after a slash or a blank.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { png } from './png.mjs';
import { setTheme, settled } from './settingsSupport.mjs';
import { WAIT } from './support.mjs';
import { inNewVault, shot, until_ } from './vaults.mjs';

const helper = fileURLToPath(new URL('./x11.py', import.meta.url));
const press = (...keys) => assert.equal(spawnSync('python3', [helper, 'keys', 'Nimbra', ...keys]).status, 0);

const SIZES = [
  [1024, 640],
  [1440, 900],
];
const LOCALES = ['en', 'de', 'es', 'fr', 'da'];
const ALL_SHOTS = process.env.E2E_LAYOUT_SHOTS === 'all';
const shotThemes = (locale) => (ALL_SHOTS ? [false, true] : locale === 'de' ? [true] : []);

const pad = (n) => String(n).padStart(2, '0');
function day(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// A PNG of a pale, nearly white sky: the hardest picture to read counts over.
const lightPng = (width, height) => png(width, height, (x, y) => [236 + Math.round((14 * x) / width), 240 + Math.round((10 * y) / height), 250]);

// Entries of the vault trash deleted now: `entries` maps an id's tail to
// what `.meta.json` says beyond the deletion time; a file entry holds the
// item under its name.
function trashEntries(entries) {
  const at = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  const stamp = at.replace(/[-:]|Z$/g, '');
  const files = {};
  for (const [tail, meta] of Object.entries(entries)) {
    const entry = `.nimbra/trash/${stamp}-${tail}`;
    files[`${entry}/.meta.json`] = JSON.stringify({ kind: 'file', deletedAt: at, isFolder: false, ...meta });
    if (meta.kind !== 'task') files[`${entry}/${meta.originalPath.slice(meta.originalPath.lastIndexOf('/') + 1)}`] = '# Note\n';
  }
  return files;
}

// A vault of a working week: five areas with projects in every state, tasks
// with dates near and far, reference notes, an archive, a trash with a long
// path and a task line.
function vault() {
  const files = {
    // The editor mode with the longest label in every language.
    '.nimbra/settings.json': JSON.stringify({
      version: 10,
      locale: 'en',
      ui: { editorDefaultMode: 'live' },
      backgrounds: { spalten: { ext: 'png' } },
    }),
    '.nimbra/backgrounds/spalten.png': lightPng(800, 500),
    '00_Inbox.md': [
      '- [ ] Call Anna about the roof repair #calls',
      `- [ ] Buy printer paper #errands 📅 ${day(0)}`,
      `- [ ] Reply to the landlord's email about the heating and the broken window in the attic #computer !1 📅 ${day(-2)}`,
      `- [ ] Sort the photos from the summer 👁️ ${day(3)}`,
      `- [ ] Book the train for the conference #computer 📅 ${day(40)}`,
      `- [x] Book the dentist ✅ ${day(-1)}`,
      '',
    ].join('\n'),
    'Single Actions.md': `- [ ] Renew the library card #errands 📅 ${day(5)}\n- [ ] Back up the laptop #computer ☀️\n`,
    '01_Projekte/Someday-Maybe/Someday-Single-Actions.md': '- [ ] Learn to juggle\n',
    '01_Projekte/Someday-Maybe/Sailing Course/Sailing Course.md': '# Sailing Course\n',
    '03_Referenzen/Weekly Review.md': '# Weekly Review\n\nEvery Friday.\n',
    '03_Referenzen/Handbooks/Heating.md': '# Heating\n',
    '04_Archiv/2025/Old Kitchen/Old Kitchen.md': '# Old Kitchen\n',
    ...trashEntries({
      'Manual.md': { originalPath: '03_Referenzen/Handbooks and Instructions/Household Appliances/Manual.md' },
      'task-Call-the-roofer': {
        kind: 'task',
        originalPath: '01_Projekte/Work and Career/Website Relaunch/Website Relaunch-Tasks.md',
        rawLine: '- [ ] Call the roofer',
        originalLine: 2,
      },
      'Memo.md': { originalPath: 'Memo.md' },
    }),
  };
  const areas = {
    'Work and Career': ['Quarterly Report', 'Website Relaunch', 'Hiring a Designer'],
    Home: ['Roof Repair', 'Garden Shed'],
    Health: ['Marathon Training'],
    Family: ['Summer Holiday in Portugal'],
    Finances: ['Tax Return 2026'],
  };
  let n = 0;
  for (const [area, projects] of Object.entries(areas)) {
    files[`02_Bereiche/${area}/${area}.md`] = `# ${area}\n`;
    for (const project of projects) {
      const base = `01_Projekte/${area}/${project}`;
      files[`${base}/${project}.md`] = `# ${project}\n\nGoals and notes.\n`;
      const state = n++ % 3;
      files[`${base}/${project}-Tasks.md`] =
        state === 0
          ? `- [ ] Draft the outline of ${project} #computer 📅 ${day(1)}\n- [ ] Ask for feedback #calls\n- [ ] Collect the open questions for the next meeting\n- [ ] Fourth step\n`
          : state === 1
            ? `- [ ] Wait for the offer 👁️ ${day(9)}\n`
            : '- [x] Everything so far\n';
    }
  }
  return files;
}

// Where a view breaks its frame: the window scrolling sideways, a scroll bar
// across an element not made to scroll sideways, a text cut without an
// ellipsis, or an element reaching past the window's right edge outside any
// scrolling area.
const FAULTS = `
  const sideways = (el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX);
  const scrollerOf = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) if (sideways(p) && p.scrollWidth > p.clientWidth + 1) return p;
    return null;
  };
  const ownText = (el) => [...el.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim());
  const name = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).join('.') : '') + ' "' + (el.textContent || '').trim().slice(0, 40) + '"';
  const faults = [];
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth + 1) faults.push('the window scrolls sideways: ' + root.scrollWidth + ' in ' + root.clientWidth);
  for (const el of document.querySelectorAll('body *')) {
    const cs = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    // A text only for screen readers sits in a box of a pixel.
    if (cs.visibility === 'hidden' || r.width <= 1 || r.height <= 1 || el.closest('[aria-hidden="true"], svg')) continue;
    if (sideways(el) && el.scrollWidth > el.clientWidth + 1 && !el.matches(SCROLLERS)) {
      faults.push('scroll bar across ' + name(el) + ': ' + el.scrollWidth + ' in ' + el.clientWidth);
    } else if (['hidden', 'clip'].includes(cs.overflowX) && cs.textOverflow !== 'ellipsis' && ownText(el) && el.scrollWidth > el.clientWidth + 1) {
      faults.push('text cut in ' + name(el) + ': ' + el.scrollWidth + ' in ' + el.clientWidth);
    } else if (r.right > innerWidth + 1 && r.left < innerWidth && !scrollerOf(el)) {
      faults.push(name(el) + ' reaches past the window: ' + Math.round(r.right) + ' in ' + innerWidth);
    }
  }
  return [...new Set(faults)];`;

// Areas made to scroll sideways: the board's columns and the tab strip.
const SCROLLERS = JSON.stringify('.columns, .tabs, .tab-strip, .cm-scroller, pre, .ki-md-table-wrap');

// Where a path in the trash list wraps inside a word: each line that does not
// begin after a slash or a blank.
const MID_WORD = `
  const faults = [];
  const range = document.createRange();
  for (const cell of document.querySelectorAll('[data-dialog="vault-trash"] td.where')) {
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    let top = null;
    let before = '';
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const c = node.data[i];
        if (/\\s/.test(c)) {
          before = ' ';
          continue;
        }
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const at = range.getBoundingClientRect().top;
        if (top !== null && at > top + 1 && before !== '/' && before !== ' ') faults.push('a path wraps inside a word: "' + cell.textContent.trim() + '" before "' + c + '"');
        top = at;
        before = c;
      }
    }
  }
  return faults;`;

const faultsOf = (driver) => driver.executeScript(`const SCROLLERS = ${SCROLLERS};\n${FAULTS}`);

const clickIn = (driver, css, index = 0) =>
  driver.executeScript(
    `const el = document.querySelectorAll(arguments[0])[arguments[1]]; if (!el) return false; el.click(); return true;`,
    css,
    index,
  );

// The views of the sidebar, each by where its row sits.
const VIEWS = [
  ['inbox', '.sidebar .pinned .sb-row', 0, '[data-view="inbox"]'],
  ['today', '.sidebar .pinned .sb-row', 1, '[data-view="today"]'],
  ['chat', '.sidebar .pinned .sb-row', 2, '[data-view="ki-chat"]'],
  ['context', '.sidebar section:nth-of-type(1) .sb-row', 0, '[data-view="context"]'],
  ['board', '.sidebar section:nth-of-type(2) .sb-row', 0, '[data-view="projects-active"] .column'],
  ['single-actions', '.sidebar section:nth-of-type(2) .sb-row', 1, '[data-view="single-actions"]'],
  ['someday', '.sidebar section:nth-of-type(2) .sb-row', 2, '[data-view="projects-someday"]'],
  ['area', '.sidebar section:nth-of-type(3) .sb-row', 0, '[data-view="para-explorer"]'],
  ['references', '.sidebar section:nth-of-type(4) .section-head .title', 0, '[data-view="para-explorer"]'],
  ['archive', '.sidebar section:nth-of-type(5) .section-head .title', 0, '[data-view="para-explorer"]'],
];

async function look(driver, name, themes) {
  await settled(driver);
  const faults = await faultsOf(driver);
  for (const dark of themes) {
    await setTheme(driver, dark);
    await shot(driver, `layout-${name}-${dark ? 'dark' : 'light'}`);
  }
  if (themes.length) await setTheme(driver, false);
  return faults.map((f) => `${name}: ${f}`);
}

// Opening a project folds the sidebar away; the views are reached from it.
async function sidebarShown(driver) {
  await clickIn(driver, '.rail .item.expand');
  await driver.wait(until.elementLocated(By.css('.sidebar .pinned .sb-row')), WAIT.dialog, 'no sidebar');
}

async function chooseLanguage(driver, locale) {
  press('Control_L+comma');
  await driver.wait(until.elementLocated(By.css('[data-pane="general"] select')), WAIT.dialog, 'no settings dialog');
  await driver.executeScript(
    `const s = document.querySelector('[data-pane="general"] select'); s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
    locale,
  );
  await until_(() => driver.executeScript('return document.documentElement.lang === arguments[0]', locale), WAIT.dialog, `the page in ${locale}`);
}

async function settingsFaults(driver, tag, themes) {
  const faults = [];
  const sections = await driver.executeScript(`return [...document.querySelectorAll('[data-section]')].map((b) => b.dataset.section)`);
  for (const section of sections) {
    await clickIn(driver, `[data-section="${section}"]`);
    await driver.wait(until.elementLocated(By.css(`[data-pane="${section}"]`)), WAIT.dialog, `no ${section} pane`);
    faults.push(...(await look(driver, `${tag}-settings-${section}`, themes)));
  }
  press('Escape');
  await until_(async () => (await driver.findElements(By.css('#settings-title'))).length === 0, WAIT.dialog, 'the settings closed');
  return faults;
}

test('every view fits the window at 1024 × 640 and 1440 × 900 in every language', { timeout: 900000 }, async () => {
  await inNewVault(vault(), async (driver) => {
    const faults = [];
    for (const [width, height] of SIZES) {
      await driver.manage().window().setRect({ width, height });
      await until_(() => driver.executeScript('return innerWidth === arguments[0]', width), WAIT.dialog, `a window ${width} wide`);
      for (const locale of LOCALES) {
        const themes = shotThemes(locale);
        const tag = `${width}-${locale}`;
        await chooseLanguage(driver, locale);
        faults.push(...(await settingsFaults(driver, tag, themes)));
        await sidebarShown(driver);
        for (const [name, css, index, shown] of VIEWS) {
          assert.ok(await clickIn(driver, css, index), `no sidebar row for ${name}`);
          await driver.wait(until.elementLocated(By.css(shown)), WAIT.dialog, `${name} never showed`);
          // The board's picture is light: its text is looked at in both themes.
          const boardThemes = name === 'board' && themes.length ? [false, true] : themes;
          faults.push(...(await look(driver, `${tag}-${name}`, boardThemes)));
        }
        // The trash list, from the explorer the last view left open.
        assert.ok(await clickIn(driver, '.trash-link'), 'no trash button');
        await driver.wait(until.elementLocated(By.css('tr[data-trash-id]')), WAIT.dialog, 'the trash list never showed');
        faults.push(...(await look(driver, `${tag}-trash`, themes)));
        faults.push(...(await driver.executeScript(MID_WORD)).map((f) => `${tag}-trash: ${f}`));
        press('Escape');
        await until_(async () => (await driver.findElements(By.css('#vault-trash-title'))).length === 0, WAIT.dialog, 'the trash list closed');
        // A project from the board.
        await clickIn(driver, VIEWS[4][1], VIEWS[4][2]);
        await driver.wait(until.elementLocated(By.css('[data-view="projects-active"] .card')), WAIT.dialog, 'no card');
        await clickIn(driver, '[data-view="projects-active"] .card');
        await driver.wait(until.elementLocated(By.css('[data-view="project"]')), WAIT.dialog, 'the project never showed');
        faults.push(...(await look(driver, `${tag}-project`, themes)));
      }
    }
    assert.deepEqual(faults, []);
  });
});
