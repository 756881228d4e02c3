// Relabels the native menu in the page's language, at once and on every
// change of the language.

import { invoke } from '../api/transport';
import { localeStore, translateIn } from './translate';

export const MENU_LABEL_FIELDS = [
  'about',
  'checkUpdates',
  'settings',
  'services',
  'hide',
  'hideOthers',
  'showAll',
  'quit',
  'edit',
  'undo',
  'redo',
  'cut',
  'copy',
  'paste',
  'selectAll',
  'vault',
  'vaultScan',
  'vaultReveal',
  'vaultStats',
  'vaultSwitch',
  'window',
  'minimize',
  'zoom',
  'openKiChat',
] as const;

export function menuLabels(locale: string): Record<(typeof MENU_LABEL_FIELDS)[number], string> {
  return Object.fromEntries(MENU_LABEL_FIELDS.map((f) => [f, translateIn(locale, `appMenu.${f}`)])) as Record<
    (typeof MENU_LABEL_FIELDS)[number],
    string
  >;
}

let stop: (() => void) | null = null;

// Made once by the page root; a failure keeps the menu's previous labels.
export function startMenuLocaleSync(): () => void {
  if (!stop) {
    stop = localeStore.subscribe((locale) => {
      invoke('set_app_menu_locale', { labels: menuLabels(locale) }).catch(() => {});
    });
  }
  return () => {
    stop?.();
    stop = null;
  };
}
