// The colour theme: light, dark, or following the system, remembered in local
// storage for this installation.

import { get, writable } from 'svelte/store';
import { readStored, writeStored } from '../stores/safeStorage';

export type ThemePreference = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'theme.preference';
export const THEME_TRANSITION_MS = 300;
const DARK_QUERY = '(prefers-color-scheme: dark)';

// Anything but "dark", or "system" on a dark system, shows light.
export function resolveTheme(preference: string | null, systemDark: boolean): ResolvedTheme {
  const p = preference || 'system';
  return p === 'dark' || (p === 'system' && systemDark) ? 'dark' : 'light';
}

// The preference a stored value stands for: nothing stored is "system", and a
// value that is none of the three shows as what it resolves to.
function resolvedPreference(stored: string | null): ThemePreference {
  if (!stored || stored === 'system') return 'system';
  return stored === 'dark' ? 'dark' : 'light';
}

function createThemeStore() {
  const preference = writable<ThemePreference>('system');
  let transitionTimer: ReturnType<typeof setTimeout> | null = null;
  let media: MediaQueryList | null = null;

  const systemDark = () => media?.matches ?? false;

  function apply(theme: ResolvedTheme, withTransition: boolean) {
    const root = document.documentElement;
    if (withTransition) {
      root.classList.add('theme-transition');
      if (transitionTimer !== null) clearTimeout(transitionTimer);
      transitionTimer = setTimeout(() => {
        transitionTimer = null;
        root.classList.remove('theme-transition');
      }, THEME_TRANSITION_MS);
    }
    if (theme === 'dark') root.setAttribute('data-theme', 'dark');
    else root.removeAttribute('data-theme');
  }

  const onSystemChange = () => {
    if (get(preference) === 'system') apply(resolveTheme('system', systemDark()), true);
  };

  return {
    preference: { subscribe: preference.subscribe },
    init() {
      const stored = readStored(THEME_STORAGE_KEY);
      preference.set(resolvedPreference(stored));
      media?.removeEventListener('change', onSystemChange);
      media = window.matchMedia?.(DARK_QUERY) ?? null;
      media?.addEventListener('change', onSystemChange);
      apply(resolveTheme(stored, systemDark()), false);
    },
    set(next: ThemePreference) {
      preference.set(next);
      writeStored(THEME_STORAGE_KEY, next);
      apply(resolveTheme(next, systemDark()), true);
    },
  };
}

export const themeStore = createThemeStore();
