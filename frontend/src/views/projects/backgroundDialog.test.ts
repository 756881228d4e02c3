// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { settingsStore, vaultStore } from '../../lib/stores';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import { toastStore } from '../../lib/ui';
import BackgroundDialog from './BackgroundDialog.svelte';
import BoardSurfaceFixture from '../../lib/testing/BoardSurfaceFixture.svelte';

const ROOT = `/home/u/My "Vault") ;'`;
const PHOTO = {
  id: 'a1',
  urls: { full: 'f', regular: 'https://images.unsplash.com/photo-1', small: 's', thumb: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' },
  user: { name: 'Ansel Example', username: 'ansel', links: { html: 'https://unsplash.com/@ansel' } },
  links: { html: 'https://unsplash.com/photos/a1', download_location: 'https://api.unsplash.com/photos/a1/download' },
  width: 4000,
  height: 3000,
  alt_description: 'a lake at dawn',
};
const CREDITS = {
  source: 'unsplash',
  photoId: 'a1',
  photographerName: 'Ansel Example',
  photographerUrl: 'https://unsplash.com/@ansel',
  photoUrl: 'https://unsplash.com/photos/a1',
  downloadedAt: '2026-12-16T09:05:03+00:00',
};

let fake: FakeBridge;
let backgrounds: Record<string, { ext: string }>;
beforeEach(async () => {
  resetLocaleForTest();
  backgrounds = {};
  fake = new FakeBridge().install();
  fake
    .on('get_ui_settings', () => ({ locale: 'en', backgrounds }))
    .on('open_vault', () => ({ root: ROOT }))
    .on('read_background_meta', () => null);
  await vaultStore.openFolder(ROOT);
  await settingsStore.refresh();
});
afterEach(() => {
  vi.useRealTimers();
  settingsStore.reset();
  vaultStore.close();
  fake.uninstall();
});

const toasts = () => get(toastStore).map((t) => t.message);
const pane = () => document.querySelector('[data-pane]') as HTMLElement;

describe('BackgroundDialog', () => {
  it('opens on Local without a picture and imports a chosen file', async () => {
    fake.onShell('dialog:open', () => '/home/u/Bilder/Photo.JPEG').on('import_background', () => '.nimbra/backgrounds/spalten.jpg');
    render(BackgroundDialog, { onClose: vi.fn() });
    expect(pane().dataset.pane).toBe('local');
    const before = get(settingsStore.backgroundVersion);
    await fireEvent.click(screen.getByRole('button', { name: 'Choose file…' }));
    await waitFor(() => expect(pane().dataset.pane).toBe('current'));
    expect(get(settingsStore.backgroundVersion)).toBe(before + 1);
    expect(fake.callsOf('import_background')).toEqual([{ sourcePath: '/home/u/Bilder/Photo.JPEG', board: 'spalten', ext: 'jpg' }]);
    expect(fake.shellCalls.find((c) => c.op === 'dialog:open')?.args).toEqual({
      multiple: false,
      filters: [{ name: 'Image', extensions: ['jpg', 'png', 'webp', 'jpeg'] }],
    });
    expect(get(settingsStore.values).backgrounds).toEqual({ spalten: { ext: 'jpg' } });
    expect(toasts()).toContain('Background applied.');
    // A picture from disk has no credits line.
    expect(document.querySelector('[data-attribution]')).toBeNull();
  });

  it.each([
    ['/home/u/notes.txt', 'Unsupported file extension: txt'],
    ['/home/u/README', 'Unsupported file extension: (none)'],
  ])('refuses %s before asking the back end', async (path, message) => {
    fake.onShell('dialog:open', () => path);
    render(BackgroundDialog, { onClose: vi.fn() });
    await fireEvent.click(screen.getByRole('button', { name: 'Choose file…' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(fake.callsOf('import_background')).toEqual([]);
  });

  it('imports only the first of two dropped images, and only on the zone', async () => {
    fake.on('import_background', () => '.nimbra/backgrounds/spalten.png');
    render(BackgroundDialog, { onClose: vi.fn() });
    const zone = document.querySelector('.drop') as HTMLElement;
    zone.getBoundingClientRect = () => ({ left: 10, top: 10, right: 110, bottom: 110, width: 100, height: 100, x: 10, y: 10, toJSON: () => ({}) });
    fake.emit('window:drag-drop', { type: 'drop', paths: ['/a.png', '/b.png'], position: { x: 500, y: 500 } });
    fake.emit('window:drag-drop', { type: 'enter', paths: ['/a.png'], position: { x: 50, y: 50 } });
    await waitFor(() => expect(zone.classList.contains('active')).toBe(true));
    fake.emit('window:drag-drop', { type: 'drop', paths: ['/a.png', '/b.png'], position: { x: 50, y: 50 } });
    await waitFor(() => expect(fake.callsOf('import_background')).toEqual([{ sourcePath: '/a.png', board: 'spalten', ext: 'png' }]));
    expect(zone.classList.contains('active')).toBe(false);
  });

  it('searches the library, applies a photo and shows its credits', async () => {
    fake
      .on('unsplash_search', () => [PHOTO])
      .on('unsplash_download', () => '.nimbra/backgrounds/spalten.jpg')
      .on('read_background_meta', () => CREDITS)
      .onShell('opener:open_url', () => null);
    render(BackgroundDialog, { onClose: vi.fn() });
    await fireEvent.click(screen.getByRole('tab', { name: 'Library' }));
    const field = screen.getByPlaceholderText('Search Unsplash — e.g. mountains, ocean…');
    await fireEvent.input(field, { target: { value: 'b' } });
    screen.getByText('Type at least 2 characters to search.');
    await fireEvent.input(field, { target: { value: 'berge' } });
    const button = await screen.findByRole('button', { name: 'Apply photo by Ansel Example' }, { timeout: 3000 });
    expect(fake.callsOf('unsplash_search')).toEqual([{ query: 'berge', page: 1 }]);
    screen.getByText('Powered by Unsplash');
    await fireEvent.click(button);
    await waitFor(() => expect(pane().dataset.pane).toBe('current'));
    expect(fake.callsOf('unsplash_download')).toEqual([{ image: PHOTO, board: 'spalten' }]);
    const credit = await waitFor(() => {
      const el = document.querySelector('[data-attribution]') as HTMLElement;
      expect(el).toBeTruthy();
      return el;
    });
    expect(credit.textContent?.replace(/\s+/g, ' ').trim()).toBe('Photo by Ansel Example on Unsplash');
    await fireEvent.click(screen.getByRole('link', { name: 'Ansel Example' }));
    expect(fake.shellCalls.filter((c) => c.op === 'opener:open_url').map((c) => c.args.url)).toEqual(['https://unsplash.com/@ansel']);
    const preview = screen.getByAltText('Current background preview') as HTMLImageElement;
    expect(preview.getAttribute('src')).toBe(
      `asset://localhost/home/u/My%20%22Vault%22%29%20%3B%27/.nimbra/backgrounds/spalten.jpg?v=${get(settingsStore.backgroundVersion)}`,
    );
  });

  it('asks for an access key when none is configured and searches again with it', async () => {
    let stored = false;
    fake
      .on('unsplash_search', () => {
        if (!stored) throw new CommandError({ kind: 'not_configured', message: 'Unsplash access key not configured' });
        return [PHOTO];
      })
      .on('unsplash_store_key', (args) => {
        stored = args.key === 'Abc_123';
        return null;
      });
    render(BackgroundDialog, { onClose: vi.fn() });
    await fireEvent.click(screen.getByRole('tab', { name: 'Library' }));
    await fireEvent.input(screen.getByRole('searchbox'), { target: { value: 'meer' } });
    await screen.findByText('Enter your own Unsplash access key to search the photo library.', {}, { timeout: 3000 });
    await fireEvent.input(screen.getByLabelText('Unsplash access key'), { target: { value: 'Abc_123' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save key' }));
    await screen.findByRole('button', { name: 'Apply photo by Ansel Example' });
    expect(fake.callsOf('unsplash_store_key')).toEqual([{ key: 'Abc_123' }]);
  });

  it.each([
    [
      { kind: 'rate_limit', message: 'Unsplash rate limit exceeded', retryAfter: 60 },
      'Unsplash rate limit reached.',
      'Unsplash rate limit reached. Try again later.',
    ],
    [{ kind: 'http', message: 'Unsplash returned HTTP 500' }, "Couldn't apply photo.", "Couldn't load results."],
    ['no vault open', 'no vault open', "Couldn't load results."],
  ])('a failed download %j holds its error', async (thrown, toast, line) => {
    fake
      .on('unsplash_search', () => [PHOTO])
      .on('unsplash_download', () => {
        throw new CommandError(thrown);
      });
    render(BackgroundDialog, { onClose: vi.fn() });
    await fireEvent.click(screen.getByRole('tab', { name: 'Library' }));
    await fireEvent.input(screen.getByRole('searchbox'), { target: { value: 'berge' } });
    await fireEvent.click(await screen.findByRole('button', { name: 'Apply photo by Ansel Example' }, { timeout: 3000 }));
    await screen.findByText(line);
    expect(toasts()).toContain(toast);
    expect(pane().dataset.pane).toBe('library');
  });

  it('opens on Current with a picture and removes it', async () => {
    backgrounds = { spalten: { ext: 'png' } };
    await settingsStore.refresh();
    fake.on('clear_background', () => null);
    render(BackgroundDialog, { onClose: vi.fn() });
    expect(pane().dataset.pane).toBe('current');
    await fireEvent.click(screen.getByRole('button', { name: 'Remove background' }));
    await waitFor(() => expect(pane().dataset.pane).toBe('local'));
    expect(fake.callsOf('clear_background')).toEqual([{ board: 'spalten' }]);
    expect(get(settingsStore.values).backgrounds).toEqual({});
    expect(toasts()).toContain('Background removed.');
  });
});

describe('BoardSurface', () => {
  it('shows the picture as one url() value and reloads it after a change', async () => {
    render(BoardSurfaceFixture);
    const surface = document.querySelector('.board-surface') as HTMLElement;
    expect(surface.classList.contains('has-bg')).toBe(false);
    expect(surface.style.getPropertyValue('--bg-url')).toBe('none');
    settingsStore.applyBackground('spalten', { ext: 'jpg' });
    settingsStore.bumpBackgroundVersion();
    await waitFor(() => expect(surface.classList.contains('has-bg')).toBe(true));
    const value = surface.style.getPropertyValue('--bg-url');
    expect(value).toMatch(/^url\("asset:\/\/localhost\/home\/u\/My%20%22Vault%22%29%20%3B%27\/\.nimbra\/backgrounds\/spalten\.jpg\?v=\d+"\)$/);
    settingsStore.bumpBackgroundVersion();
    await waitFor(() => expect(surface.style.getPropertyValue('--bg-url')).not.toBe(value));
    vaultStore.close();
    await waitFor(() => expect(surface.style.getPropertyValue('--bg-url')).toBe('none'));
  });
});
