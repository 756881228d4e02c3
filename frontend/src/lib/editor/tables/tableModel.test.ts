import { describe, expect, test } from 'vitest';
import {
  deleteColumn,
  deleteRow,
  formatTable,
  insertColumn,
  insertRow,
  newTable,
  parseTable,
  setAlign,
  setCell,
  splitRow,
  unescapeCell,
  type TableModel,
} from './tableModel';

const raw = ['| Page | Owner |', '|:--|--:|', '| Home | Lea |', '| Shop |'].join('\n');

describe('parse', () => {
  test.each([
    ['| a | b |', ['a', 'b']],
    ['a | b', ['a', 'b']],
    ['| a \\| b | c |', ['a \\| b', 'c']],
    ['| a | b \\|', ['a', 'b \\|']],
    ['|  |', ['']],
  ])('splits %j', (line, cells) => expect(splitRow(line)).toEqual(cells));

  test('reads header, alignments and ragged rows', () => {
    expect(parseTable(raw)).toEqual({
      header: ['Page', 'Owner'],
      aligns: ['left', 'right'],
      rows: [['Home', 'Lea'], ['Shop']],
    });
    expect(parseTable('| a |\n|:-:|---|').aligns).toEqual(['center', '']);
    expect(parseTable('| only |')).toEqual({ aligns: [], header: [], rows: [] });
  });
});

describe('format', () => {
  test('pads left-aligned columns on the right and right-aligned on the left, at least three wide', () => {
    expect(formatTable(parseTable(raw))).toBe(['| Page | Owner |', '| :--- | ----: |', '| Home |   Lea |', '| Shop |       |'].join('\n'));
    expect(formatTable(parseTable('|a|b|\n|-|:-:|\n|x|y|'))).toBe(['| a   |  b  |', '| --- | :-: |', '| x   |  y  |'].join('\n'));
  });

  test('centres with the odd blank after the text and joins lines with the given separator', () => {
    const t: TableModel = { header: ['ab', 'x'], aligns: ['center', ''], rows: [['a', 'long text']] };
    expect(formatTable(t, '\r\n')).toBe('| ab  | x         |\r\n| :-: | --------- |\r\n|  a  | long text |');
  });

  test('a new 2 × 3 table has padded headers, plain rules and empty rows', () => {
    expect(formatTable(newTable(3, 2, (n) => `Column ${n}`))).toBe(
      ['| Column 1 | Column 2 |', '| -------- | -------- |', '|          |          |', '|          |          |', '|          |          |'].join(
        '\n',
      ),
    );
  });
});

describe('edits', () => {
  const t = parseTable(raw);
  test.each([
    ['row above the first', insertRow(t, 0, 'above').rows, [['', ''], ['Home', 'Lea'], ['Shop']]],
    ['row below the last', insertRow(t, 1, 'below').rows, [['Home', 'Lea'], ['Shop'], ['', '']]],
    ['row from the header', insertRow(t, -1, 'below').rows, [['', ''], ['Home', 'Lea'], ['Shop']]],
    ['delete row', deleteRow(t, 0).rows, [['Shop']]],
    ['delete row outside', deleteRow(t, 5).rows, t.rows],
  ])('%s', (_name, rows, expected) => expect(rows).toEqual(expected));

  test('columns are inserted and deleted in header, alignments and rows', () => {
    expect(insertColumn(t, 0, 'right')).toEqual({
      header: ['Page', '', 'Owner'],
      aligns: ['left', '', 'right'],
      rows: [
        ['Home', '', 'Lea'],
        ['Shop', ''],
      ],
    });
    expect(deleteColumn(t, 0)).toEqual({ header: ['Owner'], aligns: ['right'], rows: [['Lea'], []] });
    const single = parseTable('| a |\n|---|');
    expect(formatTable(deleteColumn(single, 0))).toBe(formatTable(single));
  });

  test('alignment pads the alignments up to the header', () => {
    expect(setAlign(parseTable('| a | b | c |\n|---|'), 2, 'right').aligns).toEqual(['', '', 'right']);
  });

  test('a cell text is stored on one line with its pipes escaped once', () => {
    expect(setCell(t, -1, 1, 'Who | when').header).toEqual(['Page', 'Who \\| when']);
    expect(setCell(t, 1, 1, ' two\nlines ').rows[1]).toEqual(['Shop', 'two lines']);
    expect(setCell(t, 7, 0, 'x')).toEqual(t);
  });

  test('editing a cell that holds an escaped pipe keeps one escape per edit', () => {
    let table = parseTable('| a |\n|---|\n| Tom \\| Ann |');
    for (let i = 0; i < 3; i++) table = setCell(table, 0, 0, unescapeCell(table.rows[0][0]));
    expect(table.rows[0][0]).toBe('Tom \\| Ann');
  });
});
