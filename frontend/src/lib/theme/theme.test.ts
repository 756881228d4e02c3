// @vitest-environment jsdom
import guardSource from '../../../public/theme-guard.js?raw';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolveTheme, themeStore } from './theme';

let systemDark = false;
const mediaListeners = new Set<() => void>();

function fakeMatchMedia() {
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query.includes('dark') && systemDark;
    },
    addEventListener: (_: string, l: () => void) => mediaListeners.add(l),
    removeEventListener: (_: string, l: () => void) => mediaListeners.delete(l),
  })) as unknown as typeof window.matchMedia;
}

function switchSystem(dark: boolean) {
  systemDark = dark;
  for (const l of mediaListeners) l();
}

const root = document.documentElement;
const shownTheme = () => (root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light');

beforeEach(() => {
  vi.useFakeTimers();
  systemDark = false;
  mediaListeners.clear();
  fakeMatchMedia();
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.className = '';
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('theme', () => {
  it.each([
    [null, false, 'light'],
    [null, true, 'dark'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['', true, 'dark'],
    ['blue', true, 'light'],
  ])('stored %j with a dark system %s: the guard before first paint and the store both show %s', (stored, dark, expected) => {
    if (stored !== null) localStorage.setItem('theme.preference', stored);
    systemDark = dark;
    new Function(guardSource)();
    expect(shownTheme()).toBe(expected);
    root.removeAttribute('data-theme');
    themeStore.init();
    expect(shownTheme()).toBe(expected);
    expect(resolveTheme(stored, dark)).toBe(expected);
    expect(root.classList.contains('theme-transition')).toBe(false);
  });

  it('the guard survives storage that cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => new Function(guardSource)()).not.toThrow();
    themeStore.init();
    expect(shownTheme()).toBe('light');
  });

  it('a switch eases colours for 300 ms after the last switch', () => {
    themeStore.init();
    themeStore.set('dark');
    expect(shownTheme()).toBe('dark');
    expect(localStorage.getItem('theme.preference')).toBe('dark');
    vi.advanceTimersByTime(200);
    themeStore.set('light');
    vi.advanceTimersByTime(299);
    expect(root.classList.contains('theme-transition')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(root.classList.contains('theme-transition')).toBe(false);
    expect(get(themeStore.preference)).toBe('light');
  });

  it('follows the system only while the preference is "system"', () => {
    themeStore.init();
    switchSystem(true);
    expect(shownTheme()).toBe('dark');
    themeStore.set('light');
    switchSystem(false);
    switchSystem(true);
    expect(shownTheme()).toBe('light');
  });

  it('still switches when the choice cannot be stored', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    themeStore.init();
    themeStore.set('dark');
    expect(shownTheme()).toBe('dark');
  });
});
