// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLocale } from '../../lib/i18n';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import ColumnCards from './ColumnCards.svelte';

let fake: FakeBridge;
afterEach(() => {
  fake?.uninstall();
  document.head.querySelectorAll('style').forEach((s) => s.remove());
  vi.restoreAllMocks();
});

describe('a column of the board', () => {
  it('makes its cards, and asks for their tasks, as far as the column shows, and the next ones when scrolled near', async () => {
    applyLocale('en');
    fake = new FakeBridge().install();
    const asked: string[] = [];
    fake.on('tasks_for_file', ({ file }) => {
      asked.push(String(file));
      return [];
    });
    const projects = Array.from({ length: 30 }, (_, i) => ({
      area: 'Work',
      name: `P${i + 1}`,
      folderPath: `01_Projekte/Work/P${i + 1}`,
      tasksPath: `01_Projekte/Work/P${i + 1}/P${i + 1}-Tasks.md`,
    }));
    // A column 400 px high whose cards stand 50 px apart.
    const cardsOf = () => [...document.querySelectorAll<HTMLElement>('.cards > .card')];
    vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
      return cardsOf().indexOf(this) * 50;
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('cards') ? 400 : 0;
    });
    // How often the column looked whether the cards not drawn lie near, by the number drawn then.
    const looks = new Map<number, number>();
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const column = document.querySelector('.cards')!;
      if (this.hasAttribute('data-undrawn')) looks.set(cardsOf().length, (looks.get(cardsOf().length) ?? 0) + 1);
      const top = this === column ? 0 : this.hasAttribute('data-undrawn') ? cardsOf().length * 50 - column.scrollTop : 0;
      return { top, bottom: this === column ? 400 : top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top } as DOMRect;
    });
    // The page's style sheets are not in this document: the column scrolls.
    const sheet = document.head.appendChild(document.createElement('style'));
    sheet.textContent = '.cards { overflow-y: auto; }';
    render(ColumnCards, { projects, onOpen: () => {} });
    // Slices of 8 until one column's height below it: 24 cards reach 1,200 px.
    await waitFor(() => expect(cardsOf()).toHaveLength(24), { timeout: 10000 });
    // Once it has looked with 24 drawn, it drew no more.
    await waitFor(() => expect(looks.get(24)).toBeGreaterThan(0), { timeout: 10000 });
    await tick();
    expect(cardsOf()).toHaveLength(24);
    expect(screen.queryByText('P25')).toBeNull();
    expect((document.querySelector('[data-undrawn]') as HTMLElement).style.height).toBe('300px');
    await waitFor(() => expect(asked).toHaveLength(24), { timeout: 10000 });
    const column = document.querySelector('.cards') as HTMLElement;
    column.scrollTop = 600;
    column.dispatchEvent(new Event('scroll'));
    await waitFor(() => expect(cardsOf()).toHaveLength(30), { timeout: 10000 });
    expect(document.querySelector('[data-undrawn]')).toBeNull();
    await waitFor(() => expect(new Set(asked).size).toBe(30), { timeout: 10000 });
  });
});
