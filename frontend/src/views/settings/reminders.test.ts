// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { cleanup, fireEvent, render, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MirrorSummary, TwoWaySummary } from '../../lib/api';
import { resetLocaleForTest, translateIn } from '../../lib/i18n/translate';
import { remindersSync, settingsStore } from '../../lib/stores';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import { authFailure, parseExcludedContexts, twoWayFigures, mirrorFigures, assignFigures, errorsLine, pulledFigures } from './remindersText';
import { LOCALES } from '../../lib/i18n/locales';
import SettingsDialog from './SettingsDialog.svelte';
import { remindersState } from './remindersState';

const mirrorSummary = (over: Partial<MirrorSummary> = {}): MirrorSummary => ({
  created: 0,
  updated: 0,
  deleted: 0,
  unchanged: 0,
  duplicateBlockIds: 0,
  skippedUntagged: 0,
  openTasksWithoutId: 0,
  errors: [],
  ...over,
});
const twoWaySummary = (over: Partial<TwoWaySummary> = {}): TwoWaySummary => ({
  ...mirrorSummary(),
  markedDone: 0,
  confirmedDeleted: 0,
  captured: 0,
  fieldsPulled: 0,
  skippedUnconfirmed: 0,
  overruled: 0,
  warnings: [],
  ...over,
});

describe('private contexts typed into the field', () => {
  it.each([
    ['#privat, health,', ['privat', 'health']],
    ['  work ,, #home ,  ', ['work', 'home']],
    ['##odd, #, ,', ['#odd']],
    ['', []],
    ['Büro,#Zuhause', ['Büro', 'Zuhause']],
  ])('%j → %j', (text, names) => {
    expect(parseExcludedContexts(text)).toEqual(names);
  });
});

describe('result lines', () => {
  const en = (key: string, values: Record<string, number>) => translateIn('en', `settings.reminders.${key}`, values);

  it('counts both kinds of completion as completed in the two-way line', () => {
    const s = twoWaySummary({ created: 2, updated: 1, deleted: 3, markedDone: 4, confirmedDeleted: 5, captured: 6, unchanged: 99 });
    expect(en('twoWayResultLine', twoWayFigures(s))).toBe('2 created · 1 updated · 3 removed · 9 completed · 6 captured from task lists');
  });

  it('tells what came into the vault and what the vault overruled, in every language', () => {
    const s = twoWaySummary({ fieldsPulled: 7, overruled: 2 });
    expect(en('twoWayPulledLine', pulledFigures(s))).toBe('7 fields taken from task lists · 2 task-list edits overruled by your notes');
    for (const locale of LOCALES) {
      const line = translateIn(locale, 'settings.reminders.twoWayPulledLine', pulledFigures(s));
      expect(line, locale).toMatch(/^7 .* · 2 /);
    }
  });

  it('gives the mirror and assignment figures and joins errors', () => {
    expect(en('resultLine', mirrorFigures(mirrorSummary({ created: 1, updated: 2, deleted: 0, unchanged: 7 })))).toBe(
      '1 created · 2 updated · 0 removed · 7 unchanged',
    );
    expect(en('assignResult', assignFigures({ assigned: 5, skipped: 1, filesTouched: 2 }))).toBe(
      '5 IDs assigned (1 skipped, 2 files). Mirror again to include them.',
    );
    expect(errorsLine(mirrorSummary({ errors: ['list gone', 'write failed'] }))).toBe('list gone · write failed');
  });

  it.each([
    ['auth:denied', 'denied'],
    ['auth:restricted', 'restricted'],
    ['auth:whatever', 'unknown'],
    ['the task store did not answer', null],
  ])('a failure %j names the status %j', (text, status) => {
    expect(authFailure(text)).toBe(status);
  });
});

let fake: FakeBridge;
let status: string;
beforeEach(async () => {
  resetLocaleForTest();
  status = 'full';
  fake = new FakeBridge().install();
  fake
    .on('get_ui_settings', () => ({ locale: 'en', remindersTwoWayAutoSync: false, remindersSyncExcludedContexts: ['privat'] }))
    .on('update_settings', () => null)
    .on('app_info', () => ({ name: 'Nimbra', version: '0.8.33', data_dir: '/tmp/x' }))
    .on('list_project_templates', () => [])
    .on('reminders_auth_status', () => status);
  await settingsStore.refresh();
});
afterEach(() => {
  settingsStore.reset();
  remindersSync.resetForTest();
  fake.uninstall();
});

const pane = () => document.querySelector('[data-pane="reminders"]') as HTMLElement;
const statusEl = () => pane().querySelector('.rem-status') as HTMLElement;
const runButton = (run: string) => pane().querySelector(`[data-run="${run}"]`) as HTMLButtonElement;
const resultOf = (place: string) => pane().querySelector(`[data-result="${place}"]`) as HTMLElement | null;

async function openReminders() {
  const onClose = vi.fn();
  render(SettingsDialog, { initialSection: 'reminders', onOpenFile: vi.fn(), onClose });
  await waitFor(() => expect(pane()).toBeTruthy());
  return onClose;
}

// A reply the test lets go when it likes.
function held<T>() {
  let release!: (v: T) => void;
  const promise = new Promise<T>((r) => (release = r));
  return { promise, release };
}

describe('Reminders section', () => {
  it.each([
    [
      'the status load fails',
      () =>
        fake.on('reminders_auth_status', () => {
          throw new CommandError('no bus');
        }),
    ],
    ['the status is unknown', () => (status = 'unknown')],
  ])('is not listed when %s', async (_, arrange) => {
    arrange();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const open = vi.spyOn(remindersState, 'open');
    render(SettingsDialog, { initialSection: 'general', onOpenFile: vi.fn(), onClose: vi.fn() });
    await waitFor(() => expect(open).toHaveBeenCalledTimes(1));
    // The status load has been answered and its answer taken.
    await open.mock.results[0].value;
    await tick();
    expect(fake.callsOf('reminders_auth_status')).toHaveLength(1);
    expect(document.querySelector('[data-section="reminders"]')).toBeNull();
    expect(document.querySelector('[data-section="templates"]')).toBeTruthy();
    open.mockRestore();
    warn.mockRestore();
  });

  it.each([
    ['full', 'granted', 'good', false, false, true],
    ['denied', 'denied', 'bad', true, false, false],
    ['restricted', 'restricted', 'bad', true, false, false],
    ['writeOnly', 'write-only (full access required)', null, true, false, true],
    ['notDetermined', 'not requested yet', null, false, true, true],
  ])('status %s reads %j, marked %s', async (answer, text, mark, hint, request, runnable) => {
    status = answer;
    await openReminders();
    expect(document.querySelector('[data-section="reminders"]')?.textContent?.trim()).toBe('Reminders');
    expect(statusEl().textContent?.trim()).toBe(text);
    expect(statusEl().classList.contains('good')).toBe(mark === 'good');
    expect(statusEl().classList.contains('bad')).toBe(mark === 'bad');
    const hintEl = pane().querySelector('.rem-access-hint');
    expect(!!hintEl).toBe(hint);
    if (hintEl) expect(hintEl.textContent).not.toMatch(/macOS|System Settings/);
    expect(!!within(pane()).queryByText('Allow access…')).toBe(request);
    expect(runButton('sync').disabled).toBe(!runnable);
    expect(runButton('mirror').disabled).toBe(!runnable);
  });

  it('asks for access and shows the answer, a failure in the error line', async () => {
    status = 'notDetermined';
    const answers: (() => string)[] = [
      () => {
        throw new CommandError('the task store refused');
      },
      () => 'full',
    ];
    fake.on('reminders_request_access', () => answers.shift()!());
    await openReminders();
    await fireEvent.click(within(pane()).getByText('Allow access…'));
    await waitFor(() => expect(within(pane()).getByRole('alert').textContent).toBe('the task store refused'));
    expect(statusEl().textContent?.trim()).toBe('not requested yet');
    await fireEvent.click(within(pane()).getByText('Allow access…'));
    await waitFor(() => expect(statusEl().textContent?.trim()).toBe('granted'));
    expect(within(pane()).queryByText('Allow access…')).toBeNull();
  });

  it('syncs once at a time, shows the run and reloads the status', async () => {
    const reply = held<TwoWaySummary>();
    fake.on('reminders_sync_now', () => reply.promise);
    await openReminders();
    await fireEvent.click(runButton('sync'));
    await waitFor(() => expect(runButton('sync').textContent?.trim()).toBe('Syncing…'));
    expect(runButton('sync').disabled).toBe(true);
    expect(runButton('mirror').disabled).toBe(true);
    await fireEvent.click(runButton('sync'));
    const overruled = '„Clear the attic fully“: Titel „Clear the attic and cellar“ aus der Aufgabenliste überschrieben';
    reply.release(
      twoWaySummary({ created: 1, markedDone: 2, confirmedDeleted: 3, captured: 4, fieldsPulled: 5, overruled: 1, warnings: [overruled] }),
    );
    await waitFor(() => expect(resultOf('twoWay')).toBeTruthy());
    expect(resultOf('twoWay')!.querySelector('.rem-result-line')!.textContent).toBe(
      '1 created · 0 updated · 0 removed · 5 completed · 4 captured from task lists · 5 fields taken from task lists · 1 task-list edit overruled by your notes',
    );
    expect([...resultOf('twoWay')!.querySelectorAll('.rem-result-warnings li')].map((li) => li.textContent)).toEqual([overruled]);
    expect(fake.callsOf('reminders_sync_now')).toHaveLength(1);
    await waitFor(() => expect(fake.callsOf('reminders_auth_status')).toHaveLength(2));
    expect(runButton('sync').textContent?.trim()).toBe('Sync now');
    expect(runButton('sync').disabled).toBe(false);
  });

  it("shows the last automatic run with its notices and errors in the page's words", async () => {
    remindersSync.record({
      result: twoWaySummary({
        fieldsPulled: 1,
        errors: ['Liste „Home“ nicht lesbar: timed out', '… und 3 weitere Fehler'],
        warnings: ['German text the page does not show'],
        notices: [
          { kind: 'overruled', task: 'Pay', field: 'due', value: null },
          { kind: 'overruled', task: 'Pay', field: 'priority', value: '2' },
          { kind: 'listGone', list: 'calls', tasks: 2 },
          { kind: 'movedBack', task: 'Milk', list: 'Shopping List' },
          { kind: 'repeating', count: 1 },
        ],
      }),
    });
    await openReminders();
    const result = resultOf('twoWay')!;
    expect(result.querySelector('.rem-result-errors')!.textContent).toBe('List “Home” not readable: timed out · … and 3 more errors');
    expect([...result.querySelectorAll('.rem-result-warnings li')].map((li) => li.textContent)).toEqual([
      '“Pay”: due date removed in the task list – also changed in the note, the note wins',
      '“Pay”: priority “!2” from the task list overruled – also changed in the note, the note wins',
      'List “calls” is no longer among the task lists: 2 tasks stay unchanged until it comes back or the link is removed',
      "“Milk”: list “Shopping List” makes no tag – moved back to the task's list",
      '1 repeating reminder stays out of the sync',
    ]);
    remindersSync.record({ error: 'Vault während der Synchronisierung gewechselt – Abgleich abgebrochen' });
    await waitFor(() => expect(within(pane()).getByRole('alert').textContent).toBe('Vault switched during the sync – sync cancelled'));
  });

  it('turns an "auth:" failure into the status and any other into the error line', async () => {
    const failures = ['the task store did not answer', 'auth:denied'];
    fake.on('reminders_sync_now', () => {
      throw new CommandError(failures.shift());
    });
    await openReminders();
    await fireEvent.click(runButton('sync'));
    await waitFor(() => expect(within(pane()).getByRole('alert').textContent).toBe('the task store did not answer'));
    await fireEvent.click(runButton('sync'));
    await waitFor(() => expect(statusEl().textContent?.trim()).toBe('denied'));
    expect(within(pane()).queryByRole('alert')).toBeNull();
    expect(pane().querySelector('.rem-access-hint')).toBeTruthy();
    expect(runButton('sync').disabled).toBe(true);
  });

  it('mirrors without clearing the two-way result, offers block ids and shows their assignment', async () => {
    fake
      .on('reminders_sync_now', () => twoWaySummary({ created: 1 }))
      .on('reminders_mirror_now', () => mirrorSummary({ unchanged: 4, openTasksWithoutId: 3, errors: ['list “Home” is read-only', 'one more'] }))
      .on('reminders_assign_block_ids', () => ({ assigned: 3, skipped: 0, filesTouched: 2 }));
    await openReminders();
    await fireEvent.click(runButton('sync'));
    await waitFor(() => expect(resultOf('twoWay')).toBeTruthy());
    await fireEvent.click(runButton('mirror'));
    await waitFor(() => expect(resultOf('mirror')).toBeTruthy());
    expect(resultOf('twoWay')).toBeTruthy();
    const mirror = resultOf('mirror')!;
    expect(mirror.querySelector('.rem-result-line')!.textContent).toBe('0 created · 0 updated · 0 removed · 4 unchanged');
    expect(mirror.querySelector('.rem-result-errors')!.textContent).toBe('list “Home” is read-only · one more');
    within(mirror).getByText(/^3 open tasks have no \^id block ID yet/);
    expect(within(resultOf('twoWay')!).queryByText(/open tasks have no/)).toBeNull();

    await fireEvent.click(within(mirror).getByText('Assign block IDs now'));
    await within(mirror).findByText('3 IDs assigned (0 skipped, 2 files). Mirror again to include them.');
    expect(within(mirror).queryByText(/open tasks have no/)).toBeNull();

    // A new mirror run clears the assignment; the hint is back.
    await fireEvent.click(runButton('mirror'));
    await waitFor(() => expect(within(resultOf('mirror')!).queryByText(/IDs assigned/)).toBeNull());
    within(resultOf('mirror')!).getByText('Assign block IDs now');
    expect(resultOf('twoWay')).toBeTruthy();
  });

  it('shows a failed assignment in the error line and keeps the hint', async () => {
    fake
      .on('reminders_mirror_now', () => mirrorSummary({ openTasksWithoutId: 1 }))
      .on('reminders_assign_block_ids', () => {
        throw new CommandError('no vault is open');
      });
    await openReminders();
    await fireEvent.click(runButton('mirror'));
    const assign = await within(pane()).findByText('Assign block IDs now');
    await fireEvent.click(assign);
    await waitFor(() => expect(within(pane()).getByRole('alert').textContent).toBe('no vault is open'));
    within(pane()).getByText('Assign block IDs now');
  });

  it('patches the automatic sync and the private contexts', async () => {
    await openReminders();
    const field = pane().querySelector('#rem-excluded') as HTMLInputElement;
    expect(field.value).toBe('privat');
    expect(field.placeholder).toBe('e.g. privat, health');
    await fireEvent.click(within(pane()).getByRole('switch', { name: 'Sync automatically' }));
    await fireEvent.change(field, { target: { value: '#privat, health,' } });
    await waitFor(() =>
      expect(fake.callsOf('update_settings').map((a) => a.patch)).toEqual([
        { remindersTwoWayAutoSync: true },
        { remindersSyncExcludedContexts: ['privat', 'health'] },
      ]),
    );
    expect(field.value).toBe('privat, health');
  });

  it('starts afresh when reopened and drops the reply of a run of the closed dialog', async () => {
    const reply = held<MirrorSummary>();
    fake.on('reminders_mirror_now', () => reply.promise);
    await openReminders();
    await fireEvent.click(runButton('mirror'));
    await waitFor(() => expect(runButton('mirror').textContent?.trim()).toBe('Mirroring…'));
    cleanup();
    status = 'restricted';
    await openReminders();
    await waitFor(() => expect(statusEl().textContent?.trim()).toBe('restricted'));
    const asked = fake.callsOf('reminders_auth_status').length;
    reply.release(mirrorSummary({ created: 8 }));
    // The old run asks for the status again once its reply has been taken.
    await waitFor(() => expect(fake.callsOf('reminders_auth_status')).toHaveLength(asked + 1));
    await tick();
    expect(resultOf('mirror')).toBeNull();
    expect(runButton('mirror').textContent?.trim()).toBe('Mirror now');
  });
});
