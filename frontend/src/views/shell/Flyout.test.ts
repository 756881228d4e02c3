// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { applyLocale } from '../../lib/i18n';
import { flyout } from '../../lib/shell/session';
import Flyout from './Flyout.svelte';

const TODAY = '2024-05-01';
const NOTE = 'Notes/Day.md';
const LINES = [
  '- [x] Filed the report ✅ 2024-05-01',
  '- [x] Paid the rent ✅ 2024-04-30',
  '- [ ] Call the bank 📅 2024-04-28',
  '- [ ] Water the plants ☀️',
];

// The index's rows for the note as the back end answers Today's query: done
// rows carry their completion date; the fake answers every row, yesterday's
// included, so the flyout's own choice is what the test sees.
function rows(content: string) {
  return content.split('\n').flatMap((raw, i) => {
    const m = /^- \[( |x)\] (.*)$/.exec(raw);
    if (!m) return [];
    return [
      {
        id: i + 1,
        file: NOTE,
        line: i + 1,
        block_id: null,
        text: m[2].replace(/ (✅|📅) \S+| ☀️/g, ''),
        done: m[1] === 'x',
        due: /📅 (\S+)/.exec(raw)?.[1] ?? null,
        prio: null,
        project: null,
        area: null,
        has_today_marker: raw.includes('☀️'),
        raw,
        done_date: /✅ (\S+)/.exec(raw)?.[1] ?? null,
        visible_from: null,
      },
    ];
  });
}

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2024, 4, 1, 9, 30));
  applyLocale('en');
  fake = new FakeBridge({ [NOTE]: LINES.join('\n') + '\n' }).install();
  fake.on('tasks_for_today', () => rows(fake.files.get(NOTE)!));
  fake.on('tags_for_tasks', () => []);
});
afterEach(() => {
  flyout.close();
  fake.uninstall();
  vi.useRealTimers();
});

describe('the Today flyout', () => {
  it('lists only the open tasks, and ticking them completes them without touching the finished ones', async () => {
    render(Flyout);
    flyout.toggle('today');
    const boxes = await screen.findAllByRole('checkbox');
    expect(boxes.map((b) => b.closest('li')!.textContent!.trim())).toEqual(['Call the bank', 'Water the plants']);
    expect(boxes.every((b) => !(b as HTMLInputElement).checked)).toBe(true);

    await fireEvent.click(boxes[1]);
    await waitFor(() => expect(screen.getAllByRole('checkbox')).toHaveLength(1));
    await fireEvent.click(screen.getByRole('checkbox'));
    await waitFor(() => expect(screen.queryAllByRole('checkbox')).toHaveLength(0));
    expect(fake.files.get(NOTE)).toBe(
      [LINES[0], LINES[1], `- [x] Call the bank 📅 2024-04-28 ✅ ${TODAY}`, `- [x] Water the plants ☀️ ✅ ${TODAY}`, ''].join('\n'),
    );
  });
});
