// @vitest-environment jsdom
import '../testing/domShims';
import { render } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dropZoneDrag, listReorderDrag, moveToDropIndex, zoneAt, type DropZone } from './drag';
import { explorerDrag, ghostIcon, offersFolder, type ExplorerDragNode } from './dragRegistries';
import { clampToViewport, placePopover } from './popover';
import DropZoneFixture from '../testing/DropZoneFixture.svelte';
import { projectDrag } from './dragRegistries';

// Rows 20 pixels high stacked from y = 0, each 100 wide.
function rows(n: number): HTMLElement[] {
  return Array.from({ length: n }, (_, i) => {
    const el = document.createElement('div');
    el.getBoundingClientRect = () => ({
      top: i * 20,
      bottom: i * 20 + 20,
      left: 0,
      right: 100,
      width: 100,
      height: 20,
      x: 0,
      y: i * 20,
      toJSON: () => ({}),
    });
    document.body.appendChild(el);
    return el;
  });
}

const press = (x: number, y: number, extra: Partial<MouseEventInit> = {}) =>
  new MouseEvent('mousedown', { clientX: x, clientY: y, button: 0, ...extra });
const move = (x: number, y: number) => window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y }));
const release = () => window.dispatchEvent(new MouseEvent('mouseup'));
// jsdom has no PointerEvent; the drags read only what MouseEvent carries.
const pointer = (type: string, x: number, y: number) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0 }));

beforeEach(() => {
  document.body.innerHTML = '';
  document.elementFromPoint = () => null;
});
afterEach(() => vi.restoreAllMocks());

describe('listReorderDrag', () => {
  it('commits the start and drop index after a real drag, and swallows the click after it', () => {
    const els = rows(4);
    const onCommit = vi.fn();
    const drag = listReorderDrag({ axis: 'y', getRowElements: () => els, onCommit });
    expect(drag.startDrag(press(50, 5), 0)).toBe(true);
    move(50, 8);
    expect(get(drag.state).active).toBe(false);
    move(50, 55);
    expect(get(drag.state)).toEqual({ active: true, from: 0, to: 3 });
    move(50, 200);
    expect(get(drag.state).to).toBe(4);
    release();
    expect(onCommit).toHaveBeenCalledWith(0, 4);
    const clicked = vi.fn();
    els[3].addEventListener('click', clicked);
    els[3].click();
    expect(clicked).not.toHaveBeenCalled();
  });

  it.each([
    [0, 4, ['b', 'c', 'd', 'a']],
    [0, 2, ['b', 'a', 'c', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [2, 1, ['a', 'c', 'b', 'd']],
  ])('moving row %i to drop index %i gives %j', (from, to, expected) => {
    expect(moveToDropIndex(['a', 'b', 'c', 'd'], from, to)).toEqual(expected);
  });

  it('a press that moves less than 5 pixels stays a click', () => {
    const els = rows(3);
    const onCommit = vi.fn();
    const drag = listReorderDrag({ axis: 'y', getRowElements: () => els, onCommit });
    drag.startDrag(press(50, 5), 0);
    move(53, 8);
    release();
    expect(onCommit).not.toHaveBeenCalled();
    const clicked = vi.fn();
    els[0].addEventListener('click', clicked);
    els[0].click();
    expect(clicked).toHaveBeenCalled();
  });

  it.each([
    ['a right click', { button: 2 }],
    ['Ctrl held', { ctrlKey: true }],
    ['Alt held', { altKey: true }],
  ])('%s starts no drag', (_n, extra) => {
    const drag = listReorderDrag({ axis: 'y', getRowElements: () => rows(2), onCommit: vi.fn() });
    expect(drag.startDrag(press(0, 0, extra), 0)).toBe(false);
  });

  it('a window blur cancels', () => {
    const els = rows(3);
    const onCommit = vi.fn();
    const drag = listReorderDrag({ axis: 'y', getRowElements: () => els, onCommit });
    drag.startDrag(press(50, 5), 0);
    move(50, 45);
    window.dispatchEvent(new Event('blur'));
    release();
    expect(onCommit).not.toHaveBeenCalled();
    expect(get(drag.state).active).toBe(false);
  });
});

describe('drop zones', () => {
  it('finds the zone under the pointer unless something covers it', () => {
    const [a, b] = rows(2);
    const cover = document.createElement('div');
    const zones: DropZone<string>[] = [
      { element: a, payload: 'A' },
      { element: b, payload: 'B' },
    ];
    expect(zoneAt(zones, 10, 30)?.payload).toBe('B');
    document.elementFromPoint = () => cover;
    expect(zoneAt(zones, 10, 30)).toBeNull();
    document.elementFromPoint = () => b;
    expect(zoneAt(zones, 10, 30)?.payload).toBe('B');
    expect(zoneAt(zones, 500, 30)).toBeNull();
  });

  it('commits the zone under the release after a real drag', () => {
    const [a, b] = rows(2);
    const onCommit = vi.fn();
    const drag = dropZoneDrag<string, string>({
      getDropZones: () => [
        { element: a, payload: 'A' },
        { element: b, payload: 'B' },
      ],
      onCommit,
    });
    drag.startDrag(press(10, 5) as unknown as PointerEvent, 'src');
    pointer('pointermove', 10, 30);
    expect(get(drag.state)).toMatchObject({ active: true, over: 'B', source: 'src', x: 10, y: 30 });
    pointer('pointerup', 10, 30);
    expect(onCommit).toHaveBeenCalledWith('B', 'src');
  });

  it('offers an explorer node no place it already is, nor anything below it', () => {
    const node: ExplorerDragNode = { node: { kind: 'dir', path: '02_Bereiche/Haus', name: 'Haus' } };
    const targets = ['02_Bereiche/Haus', '02_Bereiche/Haus/Keller', '02_Bereiche', '02_Bereiche/Hausbau', '03_Ressourcen', ''];
    expect(targets.filter((path) => offersFolder({ kind: 'sidebar-nav', path }, node))).toEqual(['02_Bereiche/Hausbau', '03_Ressourcen', '']);
    expect(offersFolder({ kind: 'section-root', path: '' }, { node: { kind: 'file', path: 'a.md', name: 'a.md' } })).toBe(false);
  });

  it('marks the body while an explorer drag runs and hands the drop to the installed handler', () => {
    const [zone] = rows(1);
    const off = explorerDrag.register(zone, { kind: 'flyout-subfolder', path: '03_Ressourcen' });
    const handler = vi.fn();
    const remove = explorerDrag.setHandler(handler);
    const source: ExplorerDragNode = { node: { kind: 'file', path: '00_Inbox.md', name: '00_Inbox.md' } };
    explorerDrag.startDrag(press(50, 5) as unknown as PointerEvent, source);
    pointer('pointermove', 50, 12);
    expect(document.body.classList.contains('explorer-dragging')).toBe(true);
    pointer('pointerup', 50, 12);
    expect(document.body.classList.contains('explorer-dragging')).toBe(false);
    expect(handler).toHaveBeenCalledWith({ kind: 'flyout-subfolder', path: '03_Ressourcen' }, source);
    remove();
    off();
    expect(explorerDrag.zones()).toEqual([]);
  });

  it("keeps a component's zones registered while it shows them", async () => {
    const view = render(DropZoneFixture, { areas: ['Beruf', 'Privat'] });
    expect(projectDrag.zones().map((z) => z.payload)).toEqual(['Beruf', 'Privat']);
    await view.rerender({ areas: ['Privat'] });
    expect(projectDrag.zones().map((z) => z.payload)).toEqual(['Privat']);
    view.unmount();
    expect(projectDrag.zones()).toEqual([]);
  });

  it.each([
    [{ kind: 'dir', name: 'Fotos.png' }, 'folder'],
    [{ kind: 'file', name: 'Notiz.MD' }, 'markdown'],
    [{ kind: 'file', name: 'scan.HEIC' }, 'image'],
    [{ kind: 'file', name: 'Vertrag.pdf' }, 'pdf'],
    [{ kind: 'file', name: 'Makefile' }, 'file'],
  ] as const)('the ghost of %o shows %s', (node, icon) => expect(ghostIcon(node)).toBe(icon));
});

describe('popover placement', () => {
  const viewport = { width: 1000, height: 700 };
  const size = { width: 200, height: 150 };
  const anchor = (top: number, left = 400) => ({ top, bottom: top + 30, left, right: left + 100 });

  it.each([
    ['below its anchor, right edges aligned', anchor(100), 'end', viewport, { top: 134, left: 300 }],
    ['below, left edges aligned', anchor(100), 'start', viewport, { top: 134, left: 400 }],
    ['above when it would cross the bottom', anchor(600), 'end', viewport, { top: 446, left: 300 }],
    [
      'at the bottom of a window too low for either',
      { top: 100, bottom: 130, left: 0, right: 50 },
      'end',
      { width: 1000, height: 240 },
      { top: 82, left: 8 },
    ],
    ['at the top when even that does not fit', anchor(40), 'end', { width: 1000, height: 160 }, { top: 8, left: 300 }],
  ] as const)('%s', (_n, a, align, vp, expected) => {
    expect(placePopover(a, size, vp, align)).toEqual(expected);
  });

  it.each([
    ['at the point where it fits', { x: 300, y: 200 }, { top: 200, left: 300 }],
    ['moved in from the right and bottom edges', { x: 950, y: 680 }, { top: 542, left: 792 }],
    ['kept 8 px from the top left', { x: -20, y: 3 }, { top: 8, left: 8 }],
  ])('a popup opened at a point: %s', (_n, point, expected) => {
    expect(clampToViewport(point, size, viewport)).toEqual(expected);
  });
});
