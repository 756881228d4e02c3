// @vitest-environment jsdom
import '../testing/domShims';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyLocale } from '../i18n';
import { resetLocaleForTest } from '../i18n/translate';
import { CommandError, FakeBridge } from '../testing/fakeBridge';
import ConfirmDialog from './ConfirmDialog.svelte';
import { openNewFileDialog, openNewFolderDialog } from './creation';
import DeleteDialog from './DeleteDialog.svelte';
import DialogHost from './DialogHost.svelte';
import NameDialog from './NameDialog.svelte';
import { toastStore } from './toasts';
import ModalFixture from '../testing/ModalFixture.svelte';

let fake: FakeBridge;
beforeEach(() => {
  resetLocaleForTest();
  fake = new FakeBridge().install();
});
afterEach(() => {
  for (const t of toastStore.all()) toastStore.dismiss(t.id);
  fake.uninstall();
});

const field = () => screen.getByRole('textbox') as HTMLInputElement;
const submitButton = (name = 'Create') => screen.getByRole('button', { name }) as HTMLButtonElement;

function nameDialog(props: Record<string, unknown> = {}) {
  const onSubmit = vi.fn();
  const onClose = vi.fn();
  render(NameDialog, { title: 'Rename', label: 'Name', submitText: 'Create', onSubmit, onClose, ...props });
  return { onSubmit, onClose };
}

describe('modal frame', () => {
  it('keeps the focus inside, closes on Escape and on the backdrop, and keeps keys from the page', async () => {
    const onClose = vi.fn();
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    render(ModalFixture, { onClose });
    const [first, last] = [screen.getByRole('button', { name: 'First' }), screen.getByRole('button', { name: 'Last' })];
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    last.focus();
    await fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    await fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
    expect(pageKeys).not.toHaveBeenCalled();
    await fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    await fireEvent.keyDown(first, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    window.removeEventListener('keydown', pageKeys);
  });

  it('answers Enter with its action wherever the focus is but on a button or text area', async () => {
    const onEnter = vi.fn();
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    render(ModalFixture, { onClose: vi.fn(), onEnter });
    const enter = (el: Element) => fireEvent.keyDown(el, { key: 'Enter' });
    await enter(document.activeElement!);
    await enter(screen.getByRole('textbox', { name: 'field' }));
    expect(onEnter).toHaveBeenCalledTimes(2);
    await enter(screen.getByRole('button', { name: 'First' }));
    await enter(screen.getByRole('textbox', { name: 'lines' }));
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter', isComposing: true });
    expect(onEnter).toHaveBeenCalledTimes(2);
    // The focused control goes away: the page's next key is the box's.
    const goes = screen.getByRole('button', { name: 'Goes away' });
    goes.focus();
    await fireEvent.click(goes);
    expect(document.activeElement).toBe(document.body);
    await enter(document.body);
    expect(onEnter).toHaveBeenCalledTimes(3);
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    expect(pageKeys).not.toHaveBeenCalled();
    window.removeEventListener('keydown', pageKeys);
  });

  it('ignores Escape and the backdrop when told to', async () => {
    const onClose = vi.fn();
    render(ModalFixture, { onClose, closeOnEscape: false, closeOnBackdrop: false });
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('name dialog', () => {
  it('submits the trimmed name and closes', async () => {
    const { onSubmit, onClose } = nameDialog();
    await fireEvent.input(field(), { target: { value: '  Report.md  ' } });
    await fireEvent.submit(field().form!);
    expect(onSubmit).toHaveBeenCalledWith('Report.md');
    await waitFor(() => expect(onClose).toHaveBeenCalled());
  });

  it.each([
    ['CON.txt', "'CON' is a Windows-reserved name. Pick something else."],
    ['a/b', "Character '/' is not allowed."],
    ['ä'.repeat(51), 'Name is too long (102/100 characters).'],
  ])('refuses %j with its message', async (text, message) => {
    const { onSubmit } = nameDialog();
    await fireEvent.input(field(), { target: { value: text } });
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(submitButton().disabled).toBe(true);
    await fireEvent.submit(field().form!);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('shows the hint while empty, and the message in the page language', async () => {
    applyLocale('de');
    nameDialog({ hint: 'Hint' });
    screen.getByText('Hint');
    await fireEvent.input(field(), { target: { value: '.x' } });
    expect(screen.getByRole('alert').textContent).toBe("Der Name darf nicht mit '.' beginnen.");
  });

  it('selects a prefilled name up to its extension and refuses it unchanged', async () => {
    nameDialog({ initialValue: 'notes.md' });
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, 5]);
    expect(submitButton().disabled).toBe(true);
    await fireEvent.input(field(), { target: { value: 'notes2.md' } });
    expect(submitButton().disabled).toBe(false);
  });

  it('may keep the same value when allowed', () => {
    nameDialog({ initialValue: '.hidden', allowSameValue: true, validate: (t: string) => ({ ok: true, value: t }) });
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, 7]);
    expect(submitButton().disabled).toBe(false);
  });

  it('stays open with the failure of its submission', async () => {
    const onSubmit = vi.fn().mockRejectedValue("a folder or file named 'x' already exists here");
    const { onClose } = nameDialog({ onSubmit });
    await fireEvent.input(field(), { target: { value: 'x' } });
    await fireEvent.submit(field().form!);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe("a folder or file named 'x' already exists here"));
    expect(onClose).not.toHaveBeenCalled();
    expect(field().disabled).toBe(false);
  });
});

describe('confirmation dialog', () => {
  it('runs the confirmation once with both buttons disabled, shows a failure and stays', async () => {
    let fail: (e: unknown) => void = () => {};
    const onConfirm = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    const onClose = vi.fn();
    render(ConfirmDialog, {
      tone: 'archive',
      title: 'Archive project?',
      body: '<i>Body</i>',
      stats: [{ label: 'Notes', value: 3 }],
      path: '01_Projekte/A/B',
      confirmLabel: 'Archive',
      onConfirm,
      onClose,
    });
    screen.getByText('<i>Body</i>');
    screen.getByText('↳ 01_Projekte/A/B');
    const archive = screen.getByRole('button', { name: 'Archive' }) as HTMLButtonElement;
    expect(archive.className).toContain('primary');
    // Enter where the focus is when the dialog opens: the box itself.
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    await fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    await fireEvent.click(archive);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(archive.disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    fail('destination already contains B');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('destination already contains B'));
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('deletion dialog', () => {
  const texts = () => document.querySelector('.dlg')!.textContent!;

  it.each([
    [{ path: 'notes/a.md' }, 'Move to trash?', 'Move “a.md” to .nimbra/trash/? You can restore it within 30 days.'],
    [{ path: 'notes/a.md', osTrash: true }, 'Move to system trash?', 'Move “a.md” to the system trash? Recoverable via the file manager.'],
    [{ path: 'notes', isFolder: true, childCount: 4 }, 'Move to trash?', 'Move folder “notes” and all 4 item(s) inside to .nimbra/trash/?'],
    [{ path: 'notes', isFolder: true, bulkCount: 1 }, 'Move to trash?', 'Move folder “notes” and all ? item(s) inside'],
    [{ path: 'notes', isFolder: true, bulkCount: 3 }, 'Move to trash?', 'Move 3 items to trash? You can undo this.'],
  ])('%o reads %s', (props, title, body) => {
    render(DeleteDialog, { onConfirm: vi.fn(), onClose: vi.fn(), ...props });
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(texts()).toContain(body);
    expect(screen.getByRole('dialog').getAttribute('aria-labelledby')).toBe('delete-dialog-title');
  });

  it('names five linking notes and counts the rest', () => {
    const links = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((n) => `${n}.md`);
    render(DeleteDialog, { path: 'x.md', inboundLinks: links, onConfirm: vi.fn(), onClose: vi.fn() });
    expect(texts()).toContain("7 other note(s) link to this file. They'll have broken links after deletion:");
    expect([...document.querySelectorAll('li')].map((li) => li.textContent)).toEqual(links.slice(0, 5));
    expect(texts()).toContain('… and 2 more');
  });
});

describe('new folder and new file', () => {
  beforeEach(() => {
    fake.on('list_tree', () => ({ kind: 'dir', path: '', name: '', entries: [] }));
    fake
      .on('count_open_tasks', () => 0)
      .on('context_counts', () => [])
      .on('tasks_for_file', () => [])
      .on('count_tasks_for_today', () => 0);
  });

  it('creates the folder, refreshes and reports the path', async () => {
    fake.on('create_folder', ({ parent, name }) => ({ path: `${parent}/${name}` }));
    render(DialogHost);
    openNewFolderDialog(undefined);
    openNewFolderDialog('03_Ressourcen');
    await waitFor(() => screen.getByRole('dialog'));
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    await fireEvent.input(field(), { target: { value: ' Rezepte ' } });
    await fireEvent.submit(field().form!);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.callsOf('create_folder')).toEqual([{ parent: '03_Ressourcen', name: 'Rezepte' }]);
    expect(fake.callsOf('list_tree')).toHaveLength(1);
    expect(toastStore.all().map((t) => [t.kind, t.message])).toEqual([['success', 'Folder created: 03_Ressourcen/Rezepte']]);
  });

  it('checks a new file with ".md" appended, and opens a created note', async () => {
    fake.files.set('03_Ressourcen/Idee.md', '# Idee\n\n');
    fake.on('create_file', ({ parent, name }) => ({ path: `${parent}/${name}.md` }));
    render(DialogHost);
    const opened: string[] = [];
    openNewFileDialog('03_Ressourcen', (path) => opened.push(path));
    await waitFor(() => screen.getByRole('dialog'));
    screen.getByText('If no extension is given, .md is appended.');
    await fireEvent.input(field(), { target: { value: 'a'.repeat(98) } });
    expect(screen.getByRole('alert').textContent).toBe('Name is too long (101/100 characters).');
    await fireEvent.input(field(), { target: { value: 'Idee' } });
    await fireEvent.submit(field().form!);
    await waitFor(() => expect(opened).toEqual(['03_Ressourcen/Idee.md']));
    expect(fake.callsOf('read_file_content')).toEqual([]);
    expect(fake.callsOf('create_file')).toEqual([{ parent: '03_Ressourcen', name: 'Idee', content: null }]);
    expect(opened).toEqual(['03_Ressourcen/Idee.md']);
  });

  it("keeps the dialog open with the back end's message", async () => {
    fake.on('create_file', () => {
      throw new CommandError("'Idee.md' already exists here");
    });
    render(DialogHost);
    openNewFileDialog('');
    await waitFor(() => screen.getByRole('dialog'));
    await fireEvent.input(field(), { target: { value: 'Idee' } });
    await fireEvent.submit(field().form!);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe("'Idee.md' already exists here"));
  });
});
