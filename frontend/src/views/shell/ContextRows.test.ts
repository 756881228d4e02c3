// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { render, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { contextMetadataStore, contextsStore } from '../../lib/stores';
import { tabStore } from '../../lib/shell/session';
import ContextRows from './ContextRows.svelte';
import TabBar from './TabBar.svelte';

// jsdom scrolls nothing; the tab bar brings its active tab into view.
Element.prototype.scrollIntoView = () => {};

let fake: FakeBridge;
let releaseCounts: () => void;

beforeEach(async () => {
  fake = new FakeBridge().install();
  fake.on('get_context_metadata', () => ({
    version: 1,
    tags: { calls: {}, garden: { icon: 'leaf' }, misc: {}, party: { emoji: '🎉' } },
  }));
  const counted = new Promise<void>((r) => (releaseCounts = r));
  fake.on('context_counts', async () => {
    await counted;
    return [
      { tag: 'calls', open: 3, total: 4 },
      { tag: 'garden', open: 1, total: 1 },
    ];
  });
  fake
    .on('count_open_tasks', () => 4)
    .on('tasks_for_file', () => [])
    .on('count_tasks_for_today', () => 0);
  await contextMetadataStore.refresh();
});
afterEach(() => {
  contextsStore.reset();
  contextMetadataStore.reset();
  tabStore.reset();
  fake.uninstall();
});

const iconOf = (el: Element) => [...(el.querySelector('svg')?.classList ?? [])].find((c) => c.startsWith('lucide-') && c !== 'lucide-icon');

describe('context icons and counts', () => {
  it('shows the rows once the counts are in, each with its default, chosen or emoji icon', async () => {
    const view = render(ContextRows, { showCounts: true, activeView: { type: 'today' }, onNavigate: () => {}, emptyText: 'none yet' });
    const refreshed = contextsStore.refresh();
    await Promise.resolve();
    expect(view.container.querySelectorAll('[data-context-row]')).toHaveLength(0);
    expect(view.container.textContent).not.toContain('none yet');
    releaseCounts();
    await refreshed;
    await waitFor(() => expect(view.container.querySelectorAll('[data-context-row]')).toHaveLength(4));
    const rows = [...view.container.querySelectorAll('[data-context-row]')].map((r) => [
      r.querySelector('.label')!.textContent,
      r.querySelector('.count')!.textContent,
      iconOf(r) ?? r.querySelector('.icon')!.textContent,
    ]);
    expect(rows).toEqual([
      ['calls', '3', 'lucide-phone'],
      ['garden', '1', 'lucide-leaf'],
      ['misc', '0', 'lucide-hash'],
      ['party', '0', '🎉'],
    ]);
  });

  it('gives a context tab the icon of its tag', async () => {
    tabStore.setActiveView({ type: 'context', tag: 'Calls' });
    tabStore.openInNewTab({ type: 'context', tag: 'garden' });
    const view = render(TabBar);
    await waitFor(() => expect(view.container.querySelectorAll('[role="tab"]')).toHaveLength(2));
    expect([...view.container.querySelectorAll('[role="tab"] .icon')].map(iconOf)).toEqual(['lucide-phone', 'lucide-leaf']);
  });
});
