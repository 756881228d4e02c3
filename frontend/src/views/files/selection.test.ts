// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { ListSelection } from './selection.svelte';

const order = ['a', 'b', 'c', 'd'];
const mods = (m: Partial<MouseEvent> = {}) => ({ metaKey: false, ctrlKey: false, shiftKey: false, ...m }) as MouseEvent;
const press = (x: number, y: number, m: Partial<PointerEvent> = {}) => ({ ...mods(m), clientX: x, clientY: y }) as PointerEvent;
const pointer = (type: string, x: number, y: number) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y }));

// Rows 20px high, stacked from y=0, each with its path.
function rows(paths: string[]): HTMLElement[] {
  return paths.map((path, i) => {
    const el = document.createElement('li');
    el.dataset.path = path;
    el.getBoundingClientRect = () => ({ left: 0, right: 200, top: i * 20, bottom: i * 20 + 20 }) as DOMRect;
    return el;
  });
}

describe('list selection', () => {
  it('keeps a picked run for a right-click on one of its rows, and the anchor past Escape', () => {
    const s = new ListSelection(() => order);
    s.click(mods(), 'b');
    s.click(mods({ shiftKey: true }), 'd');
    s.context('c');
    expect(s.picked(order.map((path) => ({ path })))).toEqual([{ path: 'b' }, { path: 'c' }, { path: 'd' }]);
    s.context('a');
    expect([...s.selected]).toEqual(['a']);
    s.clear();
    s.click(mods({ shiftKey: true }), 'c');
    expect([...s.selected]).toEqual(['a', 'b', 'c']);
    s.reset();
    s.click(mods({ shiftKey: true }), 'c');
    expect([...s.selected]).toEqual(['c']);
  });

  it('picks the rows a band crosses, adding to the selection with a modifier', () => {
    const s = new ListSelection(() => order);
    const list = rows(order);
    s.only('d');
    s.startBand(press(10, 5), list);
    pointer('pointermove', 50, 30);
    expect(s.band).toEqual({ x0: 10, y0: 5, x: 50, y: 30 });
    expect([...s.selected]).toEqual(['a', 'b']);
    pointer('pointerup', 50, 30);
    expect(s.band).toBeNull();
    expect(s.anchor).toBe('b');

    s.startBand(press(10, 65, { ctrlKey: true }), list);
    pointer('pointermove', 20, 70);
    pointer('pointerup', 20, 70);
    expect([...s.selected].sort()).toEqual(['a', 'b', 'd']);
    pointer('pointermove', 20, 5);
    expect([...s.selected].sort()).toEqual(['a', 'b', 'd']);
  });
});
