import { describe, expect, test } from 'vitest';
import { formatTable, parseTable } from './tableModel';
import { rawCellOffset, rawColumn, rawMove, widgetEnter, widgetTab } from './tableNav';

const t = parseTable('| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |');

describe('widget moves', () => {
  test.each([
    [-1, 0, 1, { row: -1, col: 1, append: false }],
    [-1, 1, 1, { row: 0, col: 0, append: false }],
    [1, 1, 1, { row: 2, col: 0, append: true }],
    [0, 0, -1, { row: -1, col: 1, append: false }],
  ] as const)('Tab from (%i, %i) by %i', (row, col, d, target) => expect(widgetTab(t, row, col, d)).toEqual(target));

  test('Shift+Tab in the first header cell stays', () => expect(widgetTab(t, -1, 0, -1)).toBeNull());
  test('Enter in the last row appends one', () => expect(widgetEnter(t, 1, 1)).toEqual({ row: 2, col: 1, append: true }));
});

describe('raw moves', () => {
  test('the column counts unescaped pipes before the cursor', () => {
    expect(rawColumn('| a \\| x | b |', 9, 2)).toBe(0);
    expect(rawColumn('| a \\| x | b |', 10, 2)).toBe(1);
    expect(rawColumn('| a | b |', 0, 2)).toBe(0);
    expect(rawColumn('| a | b |', 9, 2)).toBe(1);
  });

  test.each([
    ['next wraps to the next row', 0, 1, 'next', { row: 1, col: 0, append: false }],
    ['previous wraps to the last cell above', 1, 0, 'previous', { row: 0, col: 1, append: false }],
    ['previous stops in the first header cell', 0, 0, 'previous', { row: 0, col: 0, append: false }],
    ['down past the last row appends', 2, 1, 'down', { row: 3, col: 0, append: true }],
  ] as const)('%s', (_n, row, col, move, target) => expect(rawMove(t, row, col, move, 2)).toEqual(target));

  test('the cursor lands behind the "| " of the target cell, skipping the alignment line', () => {
    const text = formatTable(t);
    const at = rawCellOffset(t, 2, 1);
    expect(text.slice(at, at + 1)).toBe('4');
    expect(text.slice(rawCellOffset(t, 0, 1), rawCellOffset(t, 0, 1) + 1)).toBe('b');
  });
});
