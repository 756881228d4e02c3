// A library photo behind the projects board in the real window, against a
// fake photo service on 127.0.0.1 in the service's wire format: the user's own
// access key entered in the dialog (kept in a private keyring), a search, a
// photo applied with its credits and settings on disk, the picture on the
// board of a vault whose path holds `") ;'`, and its removal.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { inPage } from './support.mjs';
import { startPrivateKeyring } from './keyring.mjs';
import { png } from './png.mjs';
import { shot, until_, withVault } from './vaults.mjs';

const KEY = 'e2e_Access-Key_0123456789';
const BASE = {
  '00_Inbox.md': '# Inbox\n',
  '01_Projekte/Work/Site/Site.md': '# Site\n\nThe relaunch.\n',
  '01_Projekte/Work/Site/Site-Tasks.md': '# Site\n\n- [ ] Draft the sitemap\n',
  '01_Projekte/Home/Garden/Garden-Tasks.md': '- [ ] Buy seeds\n',
  '02_Bereiche/Home/Home.md': '# Home\n',
};

// ---- a picture to serve --------------------------------------------------

// A PNG of a dusk-like gradient.
const dusk = (width, height) =>
  png(width, height, (x, y) => [40 + Math.round((180 * x) / width), 70 + Math.round((90 * y) / height), 150 - Math.round((60 * y) / height)]);
const PHOTO = dusk(960, 600);
const THUMB = dusk(160, 100);

// ---- the fake photo service ----------------------------------------------

function listen(handler) {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    handler(req, res);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}

function photo(id, name, images, api) {
  return {
    id,
    slug: `${id}-slug`,
    created_at: '2024-05-01T10:00:00Z',
    width: 6000,
    height: 4000,
    color: '#262626',
    blur_hash: 'LKO2?U%2Tw=w]~RBVZRi};RPxuwH',
    description: null,
    alt_description: `${name}'s view`,
    urls: {
      raw: `${images}/${id}.png?ixid=1`,
      full: `${images}/${id}.png?q=85`,
      regular: `${images}/${id}.png?w=1080`,
      small: `${images}/${id}.png?w=400`,
      thumb: `${images}/thumb-${id}.png`,
      small_s3: 's3',
    },
    links: {
      self: `${api}/photos/${id}`,
      html: `https://unsplash.com/photos/${id}`,
      download: `https://unsplash.com/photos/${id}/download`,
      download_location: `${api}/photos/${id}/download?ixid=abc`,
    },
    likes: 7,
    user: {
      id: `u-${id}`,
      username: name.toLowerCase().replace(/\s/g, ''),
      name,
      links: { self: 's', html: `https://unsplash.com/@${id}`, photos: 'p' },
      profile_image: { small: 's' },
    },
  };
}

async function fakeService() {
  const images = await listen((req, res) => {
    const path = req.url.split('?')[0];
    const body = path.startsWith('/thumb-') ? THUMB : path.endsWith('.png') ? PHOTO : null;
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': body.length }).end(body);
  });
  const api = await listen((req, res) => {
    const path = req.url.split('?')[0];
    const limits = { 'X-Ratelimit-Limit': '50', 'X-Ratelimit-Remaining': '48' };
    if (req.headers.authorization !== `Client-ID ${KEY}`) {
      res.writeHead(401, { 'Content-Type': 'application/json', ...limits }).end('{"errors":["OAuth error: The access token is invalid"]}');
      return;
    }
    if (path === '/search/photos') {
      const results = [photo('dusk1', 'Ansel Example', images.origin, api.origin), photo('lake2', 'Berit Beispiel', images.origin, api.origin)];
      res.writeHead(200, { 'Content-Type': 'application/json', ...limits }).end(JSON.stringify({ total: 2, total_pages: 1, results }));
    } else if (/^\/photos\/[a-z0-9]+\/download$/.test(path)) {
      res.writeHead(200, { 'Content-Type': 'application/json', ...limits }).end(JSON.stringify({ url: `${images.origin}/x.png?ixid=abc` }));
    } else {
      res.writeHead(404).end();
    }
  });
  return {
    api,
    images,
    stop: () => Promise.all([api, images].map((s) => new Promise((r) => s.server.close(r)))),
  };
}

// ---- the window ------------------------------------------------------------

// Shows the window in the light or dark theme, painted before it returns.
async function setTheme(driver, dark) {
  const shown = await inPage(
    driver,
    `(done, dark) => {
      const root = document.documentElement;
      if (dark) root.setAttribute('data-theme', 'dark');
      else root.removeAttribute('data-theme');
      requestAnimationFrame(() => requestAnimationFrame(() => done(root.getAttribute('data-theme'))));
    }`,
    dark,
  );
  assert.equal(shown, dark ? 'dark' : null);
}

async function shots(driver, name) {
  for (const dark of [false, true]) {
    await setTheme(driver, dark);
    await shot(driver, `${name}-${dark ? 'dark' : 'light'}`);
  }
  await setTheme(driver, false);
}

async function openBoard(driver) {
  await driver.wait(until.elementLocated(By.css('.sb-row, .rail')), 15000);
  await until_(async () => (await driver.findElements(By.css('.boot-overlay'))).length === 0, 20000, 'the loading overlay gone');
  const row = await driver.wait(until.elementLocated(By.xpath("//button[contains(@class, 'sb-row')][.//*[text()='Active']]")), 10000, 'no board row');
  await driver.executeScript('arguments[0].click()', row);
  await driver.wait(until.elementLocated(By.css('[data-view="projects-active"] .column')), 10000, 'the board never showed');
}

async function openDialog(driver) {
  await driver.executeScript(`document.querySelector('.bg-btn').click()`);
  return driver.wait(until.elementLocated(By.css('[data-background-dialog="spalten"]')), 10000, 'the background dialog never opened');
}

const click = (driver, el) => driver.executeScript('arguments[0].click()', el);
const byText = (driver, css, text) =>
  driver.wait(until.elementLocated(By.xpath(`//${css}[normalize-space(.)=${JSON.stringify(text)}]`)), 15000, `no ${css} "${text}"`);

// Whether the board surface shows a picture that loads: its address and size.
const boardPicture = (driver) =>
  inPage(
    driver,
    `(done) => {
      const s = document.querySelector('.board-surface');
      if (!s || !s.classList.contains('has-bg')) return done(null);
      const m = /url\\("?(.*?)"?\\)$/.exec(getComputedStyle(s, '::before').backgroundImage);
      if (!m) return done({ error: 'no url' });
      const img = new Image();
      img.onload = () => done({ url: m[1], width: img.naturalWidth });
      img.onerror = () => done({ url: m[1], error: 'did not load' });
      img.src = m[1];
    }`,
  );

test('a library photo goes behind the board with its credits, and comes off again', async () => {
  const service = await fakeService();
  const keyring = await startPrivateKeyring();
  const parent = mkdtempSync(join(tmpdir(), 'nimbra-e2e-bg-'));
  const root = join(parent, `My "Vault") ;'`);
  for (const [path, text] of Object.entries(BASE)) {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  const env = {
    NIMBRA_UNSPLASH_API_BASE: service.api.origin,
    NIMBRA_UNSPLASH_IMAGE_ORIGIN: service.images.origin,
    DBUS_SESSION_BUS_ADDRESS: keyring.address,
  };
  const folder = join(root, '.nimbra', 'backgrounds');
  try {
    await withVault(
      root,
      async (driver) => {
        await openBoard(driver);
        await openDialog(driver);
        await click(driver, await driver.findElement(By.css('[data-tab="library"]')));
        const field = await driver.findElement(By.css('[data-background-dialog] input[type="search"]'));
        await field.sendKeys('berge');
        // No key yet: the dialog asks for one and nothing reached the service.
        await driver.wait(until.elementLocated(By.css('[data-photo-error="not_configured"]')), 15000, 'no request for a key');
        assert.equal(service.api.seen.length, 0);
        await shots(driver, 'backgrounds-key');
        await (await driver.findElement(By.id('unsplash-key'))).sendKeys(`  ${KEY} `);
        await click(driver, await byText(driver, 'button', 'Save key'));
        const first = await driver.wait(until.elementLocated(By.css('[data-photo="dusk1"]')), 20000, 'no results');
        await until_(
          () =>
            driver.executeScript(
              `return [...document.querySelectorAll('.photo img')].every((i) => i.complete && i.naturalWidth > 0 && i.getBoundingClientRect().height > 40)`,
            ),
          15000,
          'the thumbnails shown',
        );
        const search = service.api.seen.find((s) => s.url.startsWith('/search/photos'));
        assert.equal(search.url, '/search/photos?query=berge&page=1&per_page=30');
        assert.equal(search.headers['accept-version'], 'v1');
        await shots(driver, 'backgrounds-library');

        await click(driver, first);
        await until_(() => existsSync(join(folder, 'spalten.meta.json')), 20000, 'the credits on disk');
        await driver.wait(until.elementLocated(By.css('[data-pane="current"] [data-attribution]')), 15000, 'no credits line');
        const credit = await driver.findElement(By.css('[data-attribution]'));
        assert.equal((await credit.getText()).replace(/\s+/g, ' ').trim(), 'Photo by Ansel Example on Unsplash');
        assert.deepEqual(readFileSync(join(folder, 'spalten.jpg')), PHOTO);
        const meta = JSON.parse(readFileSync(join(folder, 'spalten.meta.json'), 'utf8'));
        assert.deepEqual(Object.keys(meta), [
          'source',
          'photoId',
          'photographerName',
          'photographerUsername',
          'photographerUrl',
          'photoUrl',
          'downloadedAt',
        ]);
        assert.equal(meta.source, 'unsplash');
        assert.equal(meta.photoId, 'dusk1');
        assert.equal(meta.photographerName, 'Ansel Example');
        assert.equal(meta.photoUrl, 'https://unsplash.com/photos/dusk1');
        assert.match(meta.downloadedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
        const settings = JSON.parse(readFileSync(join(root, '.nimbra', 'settings.json'), 'utf8'));
        assert.deepEqual(settings.backgrounds, { spalten: { ext: 'jpg' } });
        // The download report went to the API with the key; the image host never saw it.
        const report = service.api.seen.find((s) => s.url.startsWith('/photos/dusk1/download'));
        assert.equal(report.url, '/photos/dusk1/download?ixid=abc');
        assert.equal(report.headers.authorization, `Client-ID ${KEY}`);
        assert.equal(report.headers['accept-version'], undefined);
        assert.ok(service.images.seen.every((s) => s.headers.authorization === undefined));
        await shots(driver, 'backgrounds-current');

        await click(driver, await byText(driver, 'button', 'Close'));
        const shown = await until_(
          async () => {
            const p = await boardPicture(driver);
            return p && p.width ? p : null;
          },
          15000,
          'the picture on the board',
        );
        assert.equal(shown.width, 960);
        assert.match(shown.url, /^asset:\/\/localhost\/.*My%20%22Vault%22%29%20%3B%27\/\.nimbra\/backgrounds\/spalten\.jpg\?v=\d+$/);
        await shots(driver, 'backgrounds-board');

        await openDialog(driver);
        await click(driver, await byText(driver, 'button', 'Remove background'));
        await until_(() => !existsSync(join(folder, 'spalten.jpg')) && !existsSync(join(folder, 'spalten.meta.json')), 15000, 'the picture removed');
        await driver.wait(until.elementLocated(By.css('[data-pane="local"]')), 10000);
        await shots(driver, 'backgrounds-local');
        const after = JSON.parse(readFileSync(join(root, '.nimbra', 'settings.json'), 'utf8'));
        assert.deepEqual(after.backgrounds, {});
        await click(driver, await byText(driver, 'button', 'Close'));
        await until_(async () => (await boardPicture(driver)) === null, 10000, 'the board without picture');
      },
      env,
    );
  } finally {
    await keyring.stop();
    await service.stop();
    rmSync(parent, { recursive: true, force: true });
  }
});
