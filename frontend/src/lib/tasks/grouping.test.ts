import { describe, expect, it } from 'vitest';
import { groupTasks, type SortMode } from './grouping';
import type { PageTask } from './pageTask';

let nextId = 1;
function t(over: Partial<PageTask>): PageTask {
  const id = nextId++;
  return {
    id,
    file: 'SA.md',
    line: id,
    text: `t${id}`,
    done: false,
    due: null,
    prio: null,
    tags: [],
    blockId: null,
    project: null,
    hasTodayMarker: false,
    raw: `- [ ] t${id}`,
    doneDate: null,
    visibleFrom: null,
    ...over,
  };
}

const view = (groups: ReturnType<typeof groupTasks>) => groups.map((g) => [g.key, g.labelKey || g.labelLiteral, g.tasks.map((x) => x.text)]);

describe('groupTasks', () => {
  it('groups by due date around today and the coming Sunday', () => {
    const tasks = [
      t({ text: 'none' }),
      t({ text: 'later', due: '2024-05-06' }),
      t({ text: 'sun', due: '2024-05-05' }),
      t({ text: 'today', due: '2024-05-01' }),
      t({ text: 'late', due: '2024-04-30' }),
      t({ text: 'fri', due: '2024-05-03' }),
    ];
    expect(view(groupTasks(tasks, 'dueDate', { today: '2024-05-01' }))).toEqual([
      ['overdue', 'overdue', ['late']],
      ['today', 'today', ['today']],
      ['thisWeek', 'thisWeek', ['fri', 'sun']],
      ['later', 'later', ['later']],
      ['noDate', 'noDate', ['none']],
    ]);
  });

  it('puts tomorrow under "later" on a Sunday', () => {
    const groups = groupTasks([t({ text: 'mon', due: '2024-05-06' })], 'dueDate', { today: '2024-05-05' });
    expect(view(groups)).toEqual([['later', 'later', ['mon']]]);
  });

  it('keeps the load order of tasks equal in due date and line', () => {
    const a = t({ text: 'a', file: 'x.md', line: 3, due: '2024-05-09' });
    const b = t({ text: 'b', file: 'y.md', line: 3, due: '2024-05-09' });
    const c = t({ text: 'c', file: 'y.md', line: 1, due: '2024-05-09' });
    expect(view(groupTasks([a, b, c], 'priority', { today: '2024-05-01' }))).toEqual([['noPrio', 'noPrio', ['c', 'a', 'b']]]);
    expect(view(groupTasks([b, a, c], 'priority', { today: '2024-05-01' }))).toEqual([['noPrio', 'noPrio', ['c', 'b', 'a']]]);
  });

  it('groups by priority and drops empty groups', () => {
    const tasks = [t({ text: 'p3', prio: 3 }), t({ text: 'none' }), t({ text: 'p1', prio: 1 })];
    expect(view(groupTasks(tasks, 'priority', { today: '2024-05-01' }))).toEqual([
      ['p1', 'p1', ['p1']],
      ['p3', 'p3', ['p3']],
      ['noPrio', 'noPrio', ['none']],
    ]);
  });

  it('sorts by text ignoring case and accents', () => {
    const tasks = [t({ text: 'beta' }), t({ text: 'Älpha' }), t({ text: 'alpha2' }), t({ text: 'Gamma' })];
    expect(view(groupTasks(tasks, 'alphabetical', { today: '2024-05-01', locale: 'de' }))[0][2]).toEqual(['Älpha', 'alpha2', 'beta', 'Gamma']);
  });

  it('orders by the manual order, tasks outside it last by line', () => {
    const tasks = [
      t({ text: 'x', line: 9 }),
      t({ text: 'b', blockId: 'id-bbbbb', line: 1 }),
      t({ text: 'a', blockId: 'id-aaaaa', line: 2 }),
      t({ text: 'gone', blockId: 'id-zzzzz', line: 5 }),
    ];
    const groups = groupTasks(tasks, 'manual', { today: '2024-05-01', manualOrder: ['id-aaaaa', 'id-bbbbb'] });
    expect(view(groups)[0][2]).toEqual(['a', 'b', 'gone', 'x']);
  });

  it('groups by project, then single actions, then the rest', () => {
    const tasks = [
      t({ text: 'other', file: 'notes/n.md' }),
      t({ text: 'sa', file: 'SA.md' }),
      t({ text: 'w', project: 'web_site', file: 'P/Work/web_site/web_site-Tasks.md' }),
      t({ text: 'a', project: 'Attic', file: 'P/Home/Attic/Attic-Tasks.md' }),
    ];
    const groups = groupTasks(tasks, 'project', { today: '2024-05-01', singleActionsPath: 'SA.md' });
    expect(view(groups)).toEqual([
      ['project:Attic', 'Attic', ['a']],
      ['project:web_site', 'web_site', ['w']],
      ['project:__singleActions__', 'singleActions', ['sa']],
      ['project:__other__', 'other', ['other']],
    ]);
    expect(groups.map((g) => g.area)).toEqual(['Home', 'Work', null, null]);
  });

  it('lists a task once under each of its contexts, case-folded', () => {
    const tasks = [t({ text: 'multi', tags: ['Home', 'home', 'work'] }), t({ text: 'bare' }), t({ text: 'h', tags: ['home'] })];
    expect(view(groupTasks(tasks, 'context', { today: '2024-05-01' }))).toEqual([
      ['context:home', 'Home', ['multi', 'h']],
      ['context:work', 'work', ['multi']],
      ['context:__noContext__', 'noContext', ['bare']],
    ]);
  });

  it.each(['dueDate', 'creationOrder', 'context'] as SortMode[])('hides completed tasks first (%s)', (mode) => {
    const tasks = [t({ text: 'open' }), t({ text: 'done', done: true })];
    const texts = groupTasks(tasks, mode, { today: '2024-05-01', hideCompleted: true }).flatMap((g) => g.tasks.map((x) => x.text));
    expect(texts).toEqual(['open']);
  });
});
