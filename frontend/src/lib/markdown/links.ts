// Links in rendered Markdown open in the user's browser, never in the web view.

import { api } from '../api';
import { safeLinkUrl } from './render';

// A Svelte action for the element that holds rendered Markdown: a click on one
// of its links asks the back end to open the address in the default browser.
export function externalLinks(node: HTMLElement) {
  const onClick = (e: MouseEvent) => {
    const link = (e.target as Element | null)?.closest?.('a[href]');
    if (!link || !node.contains(link)) return;
    e.preventDefault();
    const url = safeLinkUrl(link.getAttribute('href') ?? '');
    if (url) api.openExternalUrl(url).catch((err) => console.error('opening link failed', err));
  };
  node.addEventListener('click', onClick);
  return { destroy: () => node.removeEventListener('click', onClick) };
}
