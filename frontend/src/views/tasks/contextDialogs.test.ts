// @vitest-environment jsdom
import '../../lib/testing/domShims';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { emitUiEvent } from '../../lib/api';
import { applyLocale } from '../../lib/i18n';
import { contextMetadataStore, contextsStore } from '../../lib/stores';
import { FakeBridge } from '../../lib/testing/fakeBridge';
import { toastStore } from '../../lib/ui';
import ContextDialogs from './ContextDialogs.svelte';

let fake: FakeBridge;
let meta: { version: number; tags: Record<string, { icon?: string }> };

beforeEach(async () => {
  applyLocale('en');
  meta = { version: 1, tags: {} };
  fake = new FakeBridge().install();
  fake.on('count_open_tasks', () => 5);
  fake.on('context_counts', () => [
    { tag: 'calls', open: 2, total: 3 },
    { tag: 'phone', open: 3, total: 3 },
  ]);
  fake.on('tasks_for_file', () => []);
  fake.on('count_tasks_for_today', () => 0);
  fake.on('get_context_metadata', () => meta);
  fake.on('set_context_icon', ({ tag, icon }) => {
    meta = { ...meta, tags: { ...meta.tags, [String(tag).toLowerCase()]: { icon: String(icon) } } };
    return meta;
  });
  fake.on('rename_tag', () => ({ filesChanged: 2, replacements: 5, outcome: 'merged', backupDir: null }));
  await contextsStore.refresh();
  await contextMetadataStore.refresh();
});
afterEach(() => {
  fake.uninstall();
  contextsStore.reset();
  contextMetadataStore.reset();
  for (const t of toastStore.all()) toastStore.dismiss(t.id);
});

const nameField = () => screen.getByRole('textbox') as HTMLInputElement;

describe('context dialogs', () => {
  it('closes without a command when only the letter case changes', async () => {
    render(ContextDialogs);
    emitUiEvent('nb:context-tag-menu', { tag: 'Calls', x: 10, y: 10, skipMenu: true });
    await fireEvent.input(await screen.findByDisplayValue('Calls'), { target: { value: 'calls' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('textbox')).toBeNull());
    expect(fake.callsOf('rename_tag')).toEqual([]);
  });

  it('asks before merging into a taken name, and can go back to the edit dialog', async () => {
    render(ContextDialogs);
    emitUiEvent('nb:context-tag-menu', { tag: 'calls', x: 10, y: 10, skipMenu: true });
    await fireEvent.input(await screen.findByDisplayValue('calls'), { target: { value: 'phone' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText(/After merging, all 5 tasks will be tagged #phone/);
    await fireEvent.click(screen.getByRole('button', { name: 'Choose a different name' }));
    expect(nameField().value).toBe('calls');
    await fireEvent.input(nameField(), { target: { value: 'phone' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Merge' }));
    await waitFor(() => expect(fake.callsOf('rename_tag')).toEqual([{ oldTag: 'calls', newTag: 'phone' }]));
    await waitFor(() => expect(toastStore.all().map((t) => t.message)).toContain('Merged tag #calls into #phone (5 occurrences).'));
  });

  it('keeps a picked icon when the dialog is cancelled, and refuses bad names', async () => {
    render(ContextDialogs);
    emitUiEvent('nb:context-tag-menu', { tag: 'Office', x: 10, y: 10, skipMenu: true });
    await fireEvent.click(await screen.findByRole('button', { name: 'Choose icon' }));
    await fireEvent.click(screen.getByRole('button', { name: 'star' }));
    await fireEvent.input(nameField(), { target: { value: 'Büro 2' } });
    expect(screen.getByRole('alert').textContent).toContain('Only letters, digits');
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(meta.tags.office?.icon).toBe('star'));
  });

  it('refuses a new context that exists in another letter case', async () => {
    render(ContextDialogs);
    emitUiEvent('nb:open-add-context');
    await fireEvent.input(await screen.findByPlaceholderText('e.g. calls'), { target: { value: 'Calls' } });
    await screen.findByText('That context list already exists.');
  });
});
