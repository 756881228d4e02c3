// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import { settingsStore } from '../../lib/stores';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { updateOffer } from '../../lib/updater';
import UpdateDialog from '../shell/UpdateDialog.svelte';
import SettingsDialog from './SettingsDialog.svelte';

const TEMPLATES = [
  { stem: 'minimal', title: 'Minimal', locales: ['en'], isDefault: true, path: '.nimbra/templates/project_minimal.en.md' },
  { stem: 'mine', title: 'Mine', locales: ['en'], isDefault: false, path: '.nimbra/templates/project_mine.en.md' },
];

let fake: FakeBridge;
beforeEach(async () => {
  resetLocaleForTest();
  fake = new FakeBridge().install();
  fake
    .on('get_ui_settings', () => ({ locale: 'en', attachmentsFolder: 'Attachments', notesFolder: 'Notes', hideCompleted: { inbox: true } }))
    .on('update_settings', () => null)
    .on('app_info', () => ({ name: 'Nimbra', version: '0.8.33', data_dir: '/tmp/x' }))
    .on('list_project_templates', () => TEMPLATES);
  await settingsStore.refresh();
});
afterEach(() => {
  settingsStore.reset();
  fake.uninstall();
});

function open(section = 'general') {
  const onOpenFile = vi.fn();
  const onClose = vi.fn();
  render(SettingsDialog, { initialSection: section, onOpenFile, onClose });
  return { onOpenFile, onClose };
}

const patches = () => fake.callsOf('update_settings').map((a) => a.patch);
const pane = () => document.querySelector('.pane-body') as HTMLElement;

describe('settings controls', () => {
  it.each([
    [
      'general',
      'language',
      (p: HTMLElement) => fireEvent.change(within(p).getByDisplayValue('English'), { target: { value: 'de' } }),
      { locale: 'de' },
    ],
    [
      'general',
      'editor view',
      (p: HTMLElement) => fireEvent.change(p.querySelector('#set-editor-mode')!, { target: { value: 'source' } }),
      { editorDefaultMode: 'source' },
    ],
    [
      'general',
      'keyboard hints',
      (p: HTMLElement) => fireEvent.click(within(p).getByRole('switch', { name: /Keyboard hints/ })),
      { keyboardHintsEnabled: false },
    ],
    [
      'general',
      'simple save',
      (p: HTMLElement) => fireEvent.click(within(p).getByRole('switch', { name: 'Simple save mode' })),
      { simpleSaveMode: true },
    ],
    [
      'general',
      'pre-beta',
      (p: HTMLElement) => fireEvent.click(within(p).getByRole('switch', { name: 'Pre-beta updates' })),
      { prereleaseUpdates: true },
    ],
    [
      'tasks',
      'context sort',
      (p: HTMLElement) => fireEvent.change(p.querySelector('[data-sort-list="context"]')!, { target: { value: 'manual' } }),
      { defaultSortBy: { context: 'manual' } },
    ],
    [
      'tasks',
      'hide completed in contexts',
      (p: HTMLElement) => fireEvent.click(within(p).getAllByRole('switch')[1]),
      { hideCompleted: { contextLists: true } },
    ],
    [
      'tasks',
      'hide completed in the inbox',
      (p: HTMLElement) => fireEvent.click(within(p).getAllByRole('switch')[0]),
      { hideCompleted: { inbox: false } },
    ],
    [
      'sidebar',
      'someday counter',
      (p: HTMLElement) => fireEvent.click(within(p).getByRole('switch', { name: 'Someday/Maybe' })),
      { sidebarCounters: { someday: false } },
    ],
    [
      'attachments',
      'conflict choice',
      (p: HTMLElement) => fireEvent.change(within(p).getByDisplayValue('Ask'), { target: { value: 'keepBoth' } }),
      { attachmentDropOnConflict: 'keepBoth' },
    ],
    [
      'attachments',
      'attachments folder, trimmed',
      (p: HTMLElement) => fireEvent.change(p.querySelector('[data-folder="attachmentsFolder"]')!, { target: { value: '  Files ' } }),
      { attachmentsFolder: 'Files' },
    ],
    [
      'templates',
      'default template',
      (p: HTMLElement) => fireEvent.change(within(p).getAllByRole('combobox')[0], { target: { value: 'mine' } }),
      { defaultProjectTemplate: 'mine' },
    ],
  ])('%s: %s sends exactly its patch', async (section, _, act, patch) => {
    open(section);
    await waitFor(() => expect(pane().dataset.pane).toBe(section));
    if (section === 'templates') await screen.findByText('Mine', { selector: 'option' });
    await act(pane());
    await waitFor(() => expect(patches()).toEqual([patch]));
  });

  it('offers no priority or context sort and sends nothing for an emptied folder name', async () => {
    open('tasks');
    const options = [...pane().querySelector('[data-sort-list="inbox"]')!.querySelectorAll('option')].map((o) => o.value);
    expect(options).toEqual(['dueDate', 'alphabetical', 'creationOrder', 'manual', 'project']);
    await fireEvent.click(screen.getByText('Attachments', { selector: 'button' }));
    const field = pane().querySelector('[data-folder="notesFolder"]') as HTMLInputElement;
    await fireEvent.change(field, { target: { value: '   ' } });
    expect(field.value).toBe('Notes');
    expect(patches()).toEqual([]);
  });
});

describe('templates section', () => {
  it('offers Edit and Reset for a built-in template, Edit, Duplicate and Delete for others', async () => {
    const { onOpenFile, onClose } = open('templates');
    const row = (stem: string) => document.querySelector(`[data-template="${stem}"]`) as HTMLElement;
    await waitFor(() => expect(row('mine')).toBeTruthy());
    const labels = (stem: string) =>
      within(row(stem))
        .getAllByRole('button')
        .map((b) => b.textContent?.trim());
    expect(labels('minimal')).toEqual(['Edit', 'Reset']);
    expect(labels('mine')).toEqual(['Edit', 'Duplicate', 'Delete']);
    await fireEvent.click(within(row('minimal')).getByText('Edit'));
    expect(onOpenFile).toHaveBeenCalledWith('.nimbra/templates/project_minimal.en.md');
    expect(onClose).toHaveBeenCalled();
  });

  it('resets only after the question is confirmed', async () => {
    fake.on('reset_project_template', () => null);
    const answers = ['No', 'Yes'];
    fake.onShell('dialog:message', () => answers.shift());
    open('templates');
    const reset = await screen.findByText('Reset');
    await fireEvent.click(reset);
    await waitFor(() => expect(fake.shellCalls.length).toBe(1));
    expect(fake.shellCalls[0].args.message).toBe('Reset “Minimal” to the shipped default? Your changes will be lost.');
    await waitFor(() => expect((reset as HTMLButtonElement).disabled).toBe(false));
    await fireEvent.click(reset);
    await waitFor(() => expect(fake.callsOf('reset_project_template')).toEqual([{ stem: 'minimal' }]));
  });
});

describe('changelog', () => {
  it('marks the running version as current', async () => {
    open('changelog');
    const current = await screen.findByText('Current');
    expect(current.closest('[data-version]')?.getAttribute('data-version')).toBe('0.8.33');
  });
});

describe('update dialog', () => {
  it.each([
    ['Enter where the focus is installs', () => fireEvent.keyDown(document.activeElement!, { key: 'Enter' }), true],
    ['Enter on the Later button is Later', (box: HTMLElement) => fireEvent.click(box.querySelector('.dlg-btn')!), false],
    ['Escape where the focus is is later', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' }), false],
  ])('%s', async (_, act, install) => {
    const answer = updateOffer.show({ version: '0.9.0', current: '0.8.33', notes: '## 0.9.0\n- [site](javascript:alert(1))' });
    render(UpdateDialog, { offer: { version: '0.9.0', current: '0.8.33', notes: '## 0.9.0\n- [site](javascript:alert(1))' } });
    const box = screen.getByRole('dialog');
    expect(box.querySelector('a')).toBeNull();
    await act(box);
    await expect(answer).resolves.toBe(install);
  });
});
