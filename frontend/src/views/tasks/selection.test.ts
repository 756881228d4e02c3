// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { applyLocale } from '../../lib/i18n';
import InboxView from './InboxView.svelte';

let fake: FakeBridge;
afterEach(() => fake.uninstall());

const row = (line: number, text: string) => ({
  id: line,
  file: '00_Inbox.md',
  line,
  block_id: null,
  text,
  done: false,
  due: null,
  prio: null,
  project: null,
  area: null,
  has_today_marker: false,
  raw: `- [ ] ${text}`,
  done_date: null,
  visible_from: null,
});

describe('selecting rows', () => {
  it('selects with Ctrl-click instead of editing, and opens the bulk menu on the selection', async () => {
    applyLocale('en');
    fake = new FakeBridge({ '00_Inbox.md': '- [ ] a\n- [ ] b\n- [ ] c\n' }).install();
    fake.on('tasks_for_file', () => [row(1, 'a'), row(2, 'b'), row(3, 'c')]);
    fake.on('tags_for_tasks', () => []);
    render(InboxView);
    await fireEvent.click(await screen.findByText('a'), { ctrlKey: true });
    await fireEvent.click(screen.getByText('c'), { shiftKey: true });
    expect(document.querySelectorAll('.task-row.selected').length).toBe(3);
    expect(document.querySelector('.task-row input')).toBeNull();
    await fireEvent.contextMenu(screen.getByText('b').closest('li')!, { clientX: 50, clientY: 50 });
    const menu = await screen.findByRole('menu');
    within(menu).getByText('3 tasks selected');
    within(menu).getByText('Complete 3 tasks');
    await waitFor(() => expect(document.querySelectorAll('.task-row.selected').length).toBe(3));
  });
});
