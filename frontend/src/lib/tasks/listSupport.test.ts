import { describe, expect, it } from 'vitest';
import { hideCompletedFor, sortFor } from './listSettings';
import { quickDates } from './quickDates';
import { areaDot, pillTarget, projectPillFor } from './pills';
import { contextIconFor } from './contextIcons';
import { dueState, isVisibleOn } from './pageTask';

describe('sortFor', () => {
  it.each([
    ['inbox', null, '', 'dueDate'],
    ['inbox', { defaultSortBy: { inbox: 'priority' } }, '', 'priority'],
    ['inbox', { lastSortBy: { inbox: 'manual' }, defaultSortBy: { inbox: 'priority' } }, '', 'manual'],
    ['singleActions', { lastSortBy: { singleActions: 'bogus' }, defaultSortBy: { singleActions: 'context' } }, '', 'context'],
    ['context', {}, 'Home', 'project'],
    ['context', { defaultSortBy: { context: 'dueDate' } }, 'Home', 'dueDate'],
    ['context', { lastSortBy: { contextListsByTag: { home: 'alphabetical' } } }, 'Home', 'alphabetical'],
  ] as const)('%s with %j (%s) → %s', (kind, settings, tag, want) => {
    expect(sortFor(kind, settings, tag)).toBe(want);
  });

  it('reads the hide flag of each list', () => {
    const s = { hideCompleted: { inbox: true, contextLists: true, singleActions: false } };
    expect([hideCompletedFor('inbox', s), hideCompletedFor('context', s), hideCompletedFor('singleActions', s)]).toEqual([true, true, false]);
  });
});

describe('quickDates', () => {
  it.each([
    ['due', '2024-05-01', ['2024-05-01', '2024-05-02', '2024-05-05', '2024-05-08', '2024-05-06']],
    ['due', '2024-05-05', ['2024-05-05', '2024-05-06', '2024-05-05', '2024-05-12', '2024-05-06']],
    ['due', '2024-05-06', ['2024-05-06', '2024-05-07', '2024-05-12', '2024-05-13', '2024-05-13']],
    ['defer', '2024-01-31', ['2024-02-01', '2024-02-02', '2024-02-07', '2024-02-14', '2024-03-02']],
    ['defer', '2023-01-31', ['2023-02-01', '2023-02-02', '2023-02-07', '2023-02-14', '2023-03-03']],
  ] as const)('%s on %s', (mode, today, want) => {
    expect(quickDates(mode, today).map((q) => q.iso)).toEqual(want);
  });
});

describe('pills', () => {
  const paths = ['Inbox.md', 'P/Single Actions.md', 'Single Actions'] as const;

  it.each([
    [{ file: 'Inbox.md', project: null }, null],
    [
      { file: 'P/Home/Garden_Shed/Garden_Shed-Tasks.md', project: 'Garden_Shed' },
      { label: 'Garden Shed', target: 'P/Home/Garden_Shed/Garden_Shed.md', area: 'Home' },
    ],
    [{ file: 'P/Home/Garden_Shed/notes.md', project: 'Garden_Shed' }, null],
    [
      { file: 'P/Single Actions.md', project: null },
      { label: 'Single Actions', target: 'P/Single Actions.md', area: 'Single Actions.md' },
    ],
    [{ file: 'loose.md', project: null }, null],
  ])('project pill of %j', (task, want) => {
    expect(projectPillFor(task, ...paths)).toEqual(want);
  });

  it('opens the single actions and top-level notes in the editor, other targets as projects', () => {
    expect(pillTarget('P/Single Actions.md', 'P/Single Actions.md')).toEqual({ kind: 'editor', path: 'P/Single Actions.md' });
    expect(pillTarget('Top.md', 'x')).toEqual({ kind: 'editor', path: 'Top.md' });
    expect(pillTarget('P/Home/G/G.md', 'x')).toEqual({ kind: 'project', folder: 'P/Home/G' });
  });

  it.each([
    ['Berufliches', null, 'var(--accent-blue)'],
    ['Familie', 'rose', 'var(--accent-rose)'],
    ['Familie', 'plum', 'var(--area-plum)'],
    ['x', '#a1b2c3', '#a1b2c3'],
    ['Someday-Maybe', null, 'var(--area-dusk)'],
    ['Other', null, 'var(--text-tertiary)'],
  ])('area dot of %s (%s)', (area, stored, color) => {
    expect(areaDot(area, stored).color).toBe(color);
  });
});

describe('context icons and dates', () => {
  it.each([
    ['Office', null, 'briefcase'],
    ['Office', 'star', 'star'],
    ['Office', 'not-an-icon', 'briefcase'],
    ['Büro', '', 'briefcase'],
    ['random', null, 'hash'],
  ])('%s with %j → %s', (tag, chosen, want) => {
    expect(contextIconFor(tag, chosen)).toBe(want);
  });

  it('reads visibility and due state as text dates', () => {
    expect(isVisibleOn({ visibleFrom: '2024-05-02', due: null }, '2024-05-01')).toBe(false);
    expect(isVisibleOn({ visibleFrom: '2024-05-02', due: '2024-05-01' }, '2024-05-01')).toBe(true);
    expect(isVisibleOn({ visibleFrom: '2024-05-02', due: '2024-05-02' }, '2024-05-01')).toBe(false);
    expect(isVisibleOn({ visibleFrom: '2024-05-01', due: null }, '2024-05-01')).toBe(true);
    expect(isVisibleOn({ visibleFrom: null, due: '2024-06-01' }, '2024-05-01')).toBe(true);
    expect([
      dueState(null, '2024-05-01'),
      dueState('2024-04-30', '2024-05-01'),
      dueState('2024-05-01', '2024-05-01'),
      dueState('2024-05-02', '2024-05-01'),
    ]).toEqual([null, 'overdue', 'today', 'later']);
  });
});
