// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { cleanup, render, waitFor } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, expect, it } from 'vitest';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { applyLocale } from '../../lib/i18n';
import Sidebar from './Sidebar.svelte';

let fake: FakeBridge;
afterEach(() => {
  cleanup();
  fake?.uninstall();
});

it('builds the first sidebar of the page a section per frame and a later one at once', async () => {
  fake = new FakeBridge().install();
  applyLocale('en');
  const frames: FrameRequestCallback[] = [];
  const realFrame = window.requestAnimationFrame;
  window.requestAnimationFrame = (cb) => frames.push(cb);
  const sections = (root: HTMLElement) => root.querySelectorAll('section').length;
  try {
    const first = render(Sidebar).container;
    expect(first.querySelectorAll('.pinned .sb-row')).toHaveLength(3);
    expect(sections(first)).toBe(0);
    for (const built of [1, 2, 3, 4, 5]) {
      await waitFor(() => expect(frames.length).toBeGreaterThan(0));
      frames.shift()!(performance.now());
      await waitFor(() => expect(sections(first)).toBe(built));
    }
    // Every effect of the last section has run: none asked for another frame.
    flushSync();
    expect(frames).toHaveLength(0);
    cleanup();

    expect(sections(render(Sidebar).container)).toBe(5);
  } finally {
    window.requestAnimationFrame = realFrame;
  }
});
