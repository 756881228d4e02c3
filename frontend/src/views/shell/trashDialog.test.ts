// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import { setToastSink } from '../../lib/shell/notify';
import TrashDialog from './TrashDialog.svelte';

const PLAN = {
  id: '20261217T081500-Plan.md',
  kind: 'file',
  originalPath: '01_Projekte/Home/Plan.md',
  deletedAt: '2026-12-17T08:15:00Z',
  isFolder: false,
};
const TASK = { id: '20261216T070000-task-Call-Bob', kind: 'task', originalPath: '00_Inbox.md', deletedAt: '2026-12-16T07:00:00Z', isFolder: false };

let fake: FakeBridge;
let trash: (typeof PLAN)[];
let toasts: string[];
beforeEach(() => {
  resetLocaleForTest();
  toasts = [];
  setToastSink((_, text) => toasts.push(text));
  trash = [PLAN, TASK];
  fake = new FakeBridge().install();
  fake
    .on('list_trash', () => trash)
    .on('restore_from_trash', ({ id }) => {
      if (id === TASK.id) throw new CommandError('cannot restore: destination already exists: /v/00_Inbox.md');
      trash = trash.filter((e) => e.id !== id);
      return { kind: 'file' };
    })
    .on('list_tree', () => ({ name: '', path: '', kind: 'dir', children: [] }));
});
afterEach(() => {
  fake.uninstall();
});

const row = (id: string) => document.querySelector<HTMLElement>(`[data-trash-id="${id}"]`);

describe('the vault trash dialog', () => {
  it('lists what was deleted, where it was, and restores an entry with the list read again', async () => {
    render(TrashDialog, { onClose: vi.fn() });
    await waitFor(() => expect(row(PLAN.id)).not.toBeNull());
    expect(row(PLAN.id)!.textContent).toContain('Plan.md');
    expect(row(PLAN.id)!.textContent).toContain('01_Projekte/Home');
    expect(row(TASK.id)!.textContent).toContain('Task: Call Bob');
    await fireEvent.click(within(row(PLAN.id)!).getByRole('button', { name: 'Restore' }));
    await waitFor(() => expect(row(PLAN.id)).toBeNull());
    expect(fake.callsOf('restore_from_trash')).toEqual([{ id: PLAN.id }]);
    expect(fake.callsOf('list_trash').length).toBe(2);
    expect(toasts).toEqual(['Restored “Plan.md”.']);
  });

  it('shows why an entry cannot come back and keeps it listed', async () => {
    render(TrashDialog, { onClose: vi.fn() });
    await waitFor(() => expect(row(TASK.id)).not.toBeNull());
    await fireEvent.click(within(row(TASK.id)!).getByRole('button', { name: 'Restore' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('cannot restore: destination already exists: /v/00_Inbox.md'));
    expect(row(TASK.id)).not.toBeNull();
  });

  it('says so when the trash is empty', async () => {
    trash = [];
    render(TrashDialog, { onClose: vi.fn() });
    await screen.findByText('The trash is empty.');
  });
});
