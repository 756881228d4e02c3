import { describe, expect, it } from 'vitest';
import type { TaskRow } from '../api';
import { answeredTogether, cardSummary, checkConflictName, dayAndMonth, proposeFreeName } from './board';

const TODAY = '2026-03-06';
const TOMORROW = '2026-03-07';

let nextLine = 1;
function task(text: string, fields: Partial<TaskRow> = {}): TaskRow {
  const line = fields.line ?? nextLine++;
  return {
    id: BigInt(line),
    file: 'P/A/X/X-Tasks.md',
    line,
    block_id: null,
    text,
    done: false,
    due: null,
    prio: null,
    project: 'X',
    area: 'A',
    has_today_marker: false,
    raw: `- [ ] ${text}`,
    done_date: null,
    visible_from: null,
    ...fields,
  };
}

describe('project cards', () => {
  it.each<[string, TaskRow[] | null, string, string[]]>([
    ['not loaded yet', null, 'active', []],
    ['no tasks', [], 'stuck', []],
    ['only done tasks', [task('old', { done: true })], 'stuck', []],
    ['visible-from tomorrow but due today', [task('due now', { visible_from: TOMORROW, due: TODAY })], 'active', ['due now']],
    ['visible-from tomorrow, no due date', [task('later', { visible_from: TOMORROW })], 'geparkt', ['later']],
    ['visible-from today', [task('today', { visible_from: TODAY })], 'active', ['today']],
    [
      'parked: the earliest visible-from wins, ties in line order',
      [
        task('c', { line: 30, visible_from: '2026-05-01' }),
        task('b', { line: 20, visible_from: '2026-04-01' }),
        task('a', { line: 10, visible_from: '2026-04-01' }),
      ],
      'geparkt',
      ['a'],
    ],
    [
      'eight visible tasks: the first three by line, done and hidden ones skipped',
      [8, 3, 1, 5, 2, 7, 6, 4]
        .map((n) => task(`t${n}`, { line: n * 10 }))
        .concat([task('done', { line: 1, done: true }), task('hidden', { line: 2, visible_from: TOMORROW })]),
      'active',
      ['t1', 't2', 't3'],
    ],
  ])('%s', (_name, tasks, state, shown) => {
    const summary = cardSummary(tasks, TODAY);
    expect(summary.state).toBe(state);
    expect(summary.tasks.map((t) => t.text)).toEqual(shown);
  });

  it('writes the parked date as day and month', () => expect(dayAndMonth('2026-03-07')).toBe('07.03.'));
});

describe('the name-conflict dialog', () => {
  it.each([
    ['Site', ['Site'], 'Site (2)'],
    ['Site', ['Site', 'Site (2)', 'Site (3)'], 'Site (4)'],
    ['Plan.md', ['Plan.md'], 'Plan (2).md'],
    ['.hidden', ['.hidden'], '.hidden (2)'],
    ['a.tar.gz', ['a.tar.gz'], 'a.tar (2).gz'],
    ['X', ['X', ...Array.from({ length: 998 }, (_, i) => `X (${i + 2})`)], 'X (copy)'],
  ])('proposes a free name for %s', (source, taken, proposal) => {
    expect(proposeFreeName(source, taken)).toBe(proposal);
  });

  it.each([
    ['  ', { ok: false, key: 'dialog.nameConflict.errEmpty' }],
    [' Site ', { ok: false, key: 'dialog.nameConflict.errSameAsSource' }],
    ['Site (2)', { ok: false, key: 'dialog.nameConflict.errStillCollides' }],
    [' Site (3) ', { ok: true, value: 'Site (3)' }],
  ])('checks the typed name %j', (text, result) => {
    expect(checkConflictName(text, 'Site', ['Site', 'Site (2)'])).toEqual(result);
  });
});

describe('card queries answered together', () => {
  // A query whose answer the test gives (or refuses) by hand.
  function manual() {
    const pending = new Map<string, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
    const load = (key: string) => new Promise<string>((resolve, reject) => pending.set(key, { resolve, reject }));
    return { load, pending };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('hands out the answers of one run together, after the last; a failure fails only its caller', async () => {
    const { load, pending } = manual();
    const together = answeredTogether(load);
    const got: string[] = [];
    const a = together('a').then((v) => got.push(v));
    const b = together('b').then(
      (v) => got.push(v),
      (e) => got.push(`failed ${e}`),
    );
    const c = together('c').then((v) => got.push(v));
    pending.get('a')!.resolve('A');
    pending.get('b')!.reject('B');
    await settle();
    expect(got).toEqual([]);
    pending.get('c')!.resolve('C');
    await Promise.all([a, b, c]);
    expect(got).toEqual(['A', 'failed B', 'C']);
  });

  it('does not hold a later run behind an earlier one still waiting', async () => {
    const { load, pending } = manual();
    const together = answeredTogether(load);
    let first: string | null = null;
    void together('slow').then((v) => (first = v));
    await settle();
    const later = together('fast');
    pending.get('fast')!.resolve('F');
    expect(await later).toBe('F');
    expect(first).toBeNull();
    pending.get('slow')!.resolve('S');
    await settle();
    expect(first).toBe('S');
  });
});
