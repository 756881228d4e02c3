// @vitest-environment jsdom
// A settings control whose save fails shows the stored value again and says why.
import '../../lib/testing/domShims';
import { fireEvent, render, waitFor, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { localeStore } from '../../lib/i18n';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { settingsStore } from '../../lib/stores';
import { CommandError, FakeBridge } from '../../lib/testing/fakeBridge';
import { toastStore } from '../../lib/ui';
import SettingsDialog from './SettingsDialog.svelte';

const FAILURE = 'writing settings: /vault/.nimbra/settings.json: Permission denied';

let fake: FakeBridge;
beforeEach(async () => {
  resetLocaleForTest();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  fake = new FakeBridge().install();
  fake
    .on('get_ui_settings', () => ({ locale: 'en', attachmentsFolder: 'Attachments', notesFolder: 'Notes', hideCompleted: { inbox: true } }))
    .on('update_settings', () => {
      throw new CommandError(FAILURE);
    })
    .on('app_info', () => ({ name: 'Nimbra', version: '0.8.33', data_dir: '/tmp/x' }))
    .on('list_project_templates', () => []);
  await settingsStore.refresh();
});
afterEach(() => {
  for (const toast of toastStore.all()) toastStore.dismiss(toast.id);
  settingsStore.reset();
  fake.uninstall();
  vi.restoreAllMocks();
});

const pane = () => document.querySelector('.pane-body') as HTMLElement;
const switchNamed = (name: string | RegExp) => within(pane()).getByRole('switch', { name });

describe('a settings patch that fails to save', () => {
  it.each([
    [
      'general',
      'a switch',
      () => fireEvent.click(switchNamed('Simple save mode')),
      () => switchNamed('Simple save mode').getAttribute('aria-checked'),
      'false',
    ],
    [
      'tasks',
      'a switch inside a group',
      () => fireEvent.click(within(pane()).getAllByRole('switch')[0]),
      () => within(pane()).getAllByRole('switch')[0].getAttribute('aria-checked'),
      'true',
    ],
    [
      'general',
      'a select',
      () => fireEvent.change(pane().querySelector('#set-editor-mode')!, { target: { value: 'source' } }),
      () => (pane().querySelector('#set-editor-mode') as HTMLSelectElement).value,
      'full',
    ],
    [
      'attachments',
      'a text field',
      () => fireEvent.change(pane().querySelector('[data-folder="notesFolder"]')!, { target: { value: 'Texts' } }),
      () => (pane().querySelector('[data-folder="notesFolder"]') as HTMLInputElement).value,
      'Notes',
    ],
  ])('%s: %s shows the stored value again and an error toast with the reason', async (section, _, act, shown, stored) => {
    render(SettingsDialog, { initialSection: section, onOpenFile: vi.fn(), onClose: vi.fn() });
    await waitFor(() => expect(pane().dataset.pane).toBe(section));
    await act();
    await waitFor(() => expect(toastStore.all().map((t) => [t.kind, t.message])).toEqual([['error', `The setting could not be saved: ${FAILURE}`]]));
    expect(fake.callsOf('update_settings')).toHaveLength(1);
    expect(shown()).toBe(stored);
  });

  it('keeps the page in its language when the new one could not be stored', async () => {
    render(SettingsDialog, { initialSection: 'general', onOpenFile: vi.fn(), onClose: vi.fn() });
    const select = within(pane()).getByDisplayValue('English') as HTMLSelectElement;
    await fireEvent.change(select, { target: { value: 'de' } });
    await waitFor(() => expect(toastStore.all()).toHaveLength(1));
    expect(get(localeStore)).toBe('en');
    expect(select.value).toBe('en');
    expect(settingsStore.current().locale).toBe('en');
    within(pane()).getByText('Language');
  });
});
