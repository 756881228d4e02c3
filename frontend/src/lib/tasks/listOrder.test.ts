import { describe, expect, it } from 'vitest';
import { moveToDropPosition, rangeSelection, reconcileSelection, toggleSelected, trashOrder } from './listOrder';
import type { PageTask } from './pageTask';

const task = (file: string, line: number, over: Partial<PageTask> = {}): PageTask => ({
  id: line,
  file,
  line,
  text: 'x',
  done: false,
  due: null,
  prio: null,
  tags: [],
  blockId: null,
  project: null,
  hasTodayMarker: false,
  raw: `- [ ] ${file}${line}`,
  doneDate: null,
  visibleFrom: null,
  ...over,
});

describe('moveToDropPosition', () => {
  it.each([
    [0, 3, ['b', 'c', 'a', 'd']],
    [0, 4, ['b', 'c', 'd', 'a']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [2, 1, ['a', 'c', 'b', 'd']],
    [1, 1, null],
    [1, 2, null],
    [5, 0, null],
    [0, 9, null],
  ])('from %i to %i', (from, to, want) => {
    expect(moveToDropPosition(['a', 'b', 'c', 'd'], from, to)).toEqual(want);
  });
});

describe('selection', () => {
  const keys = ['a', 'b', 'c', 'd'];

  it('toggles one row and selects ranges either way', () => {
    expect(toggleSelected(['a'], 'b')).toEqual(['a', 'b']);
    expect(toggleSelected(['a', 'b'], 'a')).toEqual(['b']);
    expect(rangeSelection(keys, 'b', ['b'], 'd')).toEqual(['b', 'c', 'd']);
    expect(rangeSelection(keys, 'd', ['d'], 'b')).toEqual(['b', 'c', 'd']);
    expect(rangeSelection(keys, null, ['c'], 'a')).toEqual(['a', 'b', 'c']);
    expect(rangeSelection(keys, 'gone', ['gone'], 'b')).toEqual(['b']);
  });

  it('keeps a selected key over a reload only for the same task', () => {
    const before = [
      task('n.md', 1, { blockId: 'id-11111' }),
      task('n.md', 2),
      task('n.md', 3, { blockId: 'id-33333' }),
      task('n.md', 4),
      task('n.md', 5),
    ];
    // A line was inserted at the top of the note: every task moved down one.
    const after = [
      task('n.md', 1, { blockId: 'id-11111' }),
      task('n.md', 2, { raw: 'inserted' }),
      task('n.md', 3, { blockId: 'id-other' }),
      task('n.md', 4),
    ];
    expect(reconcileSelection(['n.md:1', 'n.md:2', 'n.md:3', 'n.md:4', 'n.md:5'], before, after)).toEqual(['n.md:1', 'n.md:4']);
  });
});

it('trashes bottom-up inside each note', () => {
  const order = trashOrder([task('b.md', 3), task('a.md', 3), task('a.md', 7), task('b.md', 9)]);
  expect(order.map((t) => `${t.file}:${t.line}`)).toEqual(['a.md:7', 'a.md:3', 'b.md:9', 'b.md:3']);
});
