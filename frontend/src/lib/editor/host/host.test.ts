import { EditorSelection, EditorState } from '@codemirror/state';
import { describe, expect, test, vi } from 'vitest';
import { breadcrumb } from './breadcrumb';
import { exportNote } from './exportNote';
import { imageLink } from './imageInsert';
import { insideVault, noteTitle, relativeLink, resolveAgainstNote } from './notePaths';
import { fileForTarget, loadPeek, peekSize } from './peek';
import { matchSlashItems, slashTrigger } from './slashItems';

describe('note paths', () => {
  test.each([
    ['a/b/Note.md', 'img.png', 'a/b/img.png'],
    ['a/b/Note.md', './x/../y/%C3%BC.png', 'a/b/y/ü.png'],
    ['a/b/Note.md', '../../top.png', 'top.png'],
    ['Note.md', 'bad%zz.png', 'bad%zz.png'],
  ])('image %s + %s', (note, url, out) => expect(resolveAgainstNote(note, url)).toBe(out));

  test('links climb with "../" and write blanks as %20', () => {
    expect(relativeLink('01_Projekte/Home/Roof/Roof.md', '01_Projekte/Home/Roof/Anhänge/my pic.png')).toBe('Anhänge/my%20pic.png');
    expect(relativeLink('a/b/Note.md', 'c/img.png')).toBe('../../c/img.png');
    expect(insideVault('/v/', '/v/a.png')).toBe('a.png');
    expect(insideVault('/v', '/vault2/a.png')).toBeNull();
    expect(noteTitle('x/My_Note.md')).toBe('My Note');
  });
});

describe('image insertion', () => {
  test('a file inside the vault is linked where it is', async () => {
    const api = { importExternalFile: vi.fn() };
    expect(await imageLink('/v/03_Referenzen/pic.jpg', '/v', '03_Referenzen/Note.md', null, api)).toBe('![pic](pic.jpg)');
    expect(api.importExternalFile).not.toHaveBeenCalled();
  });
  test('an outside file is copied into the attachments folder beside the note, keeping both on a clash', async () => {
    const api = { importExternalFile: vi.fn(async () => ({ importedPath: 'p/Anhänge/shot 2.png', conflicted: true })) };
    expect(await imageLink('/home/u/shot.png', '/v', 'p/Note.md', null, api)).toBe('![shot](Anhänge/shot%202.png)');
    expect(api.importExternalFile).toHaveBeenCalledWith('/home/u/shot.png', 'p/Anhänge', 'keepBoth');
    const none = { importExternalFile: vi.fn(async () => ({ importedPath: null, conflicted: false })) };
    expect(await imageLink('/home/u/shot.png', '/v', 'Note.md', 'Files', none)).toBeNull();
    expect(none.importExternalFile).toHaveBeenCalledWith('/home/u/shot.png', 'Files', 'keepBoth');
  });
});

describe('peek', () => {
  const files = [
    { path: '01_Projekte/Home/Roof_Repair/Roof_Repair.md', stem: 'Roof_Repair' },
    { path: '03_Referenzen/Sub_Dir/Costs.md', stem: 'Costs' },
  ];
  test('a project note peeks with its open tasks, another note with its folders', async () => {
    const api = {
      readFileContent: vi.fn(async () => '# Roof\nß'),
      tasksForFile: vi.fn(async () => [{ done: false }, { done: true }, { done: false }]),
    };
    expect(await loadPeek(' roof_repair ', files, '01_Projekte', api)).toEqual({
      kind: 'project',
      title: 'Roof Repair',
      paraPath: '01_Projekte / Home',
      sizeBytes: 9,
      preview: '# Roof\nß',
      openTasks: 2,
      area: 'Home',
    });
    expect(api.tasksForFile).toHaveBeenCalledWith('01_Projekte/Home/Roof_Repair/Roof_Repair-Tasks.md');
    expect(await loadPeek('Costs', files, '01_Projekte', api)).toMatchObject({ kind: 'note', paraPath: '03 Referenzen / Sub Dir' });
  });
  test('a target names the first note of its folded stem, in the list as it is now', () => {
    const list = [
      { path: 'A/Cafe\u0301.md', stem: 'Cafe\u0301' },
      { path: 'B/café.md', stem: 'café' },
      { path: 'C/Other.md', stem: 'Other' },
    ];
    expect(fileForTarget(list, ' CAFÉ ')?.path).toBe('A/Cafe\u0301.md');
    expect(fileForTarget(list, 'other')?.path).toBe('C/Other.md');
    // A new list (the tree listed again) is read anew.
    const renamed = [{ path: 'C/Else.md', stem: 'Else' }, ...list.slice(0, 2)];
    expect(fileForTarget(renamed, 'other')).toBeNull();
    expect(fileForTarget(renamed, 'else')?.path).toBe('C/Else.md');
  });
  test('a missing or unreadable note is broken', async () => {
    const api = { readFileContent: vi.fn(async () => Promise.reject('no')), tasksForFile: vi.fn() };
    expect(await loadPeek('Nope', files, '01_Projekte', api)).toEqual({ kind: 'broken', title: 'Nope' });
    expect(await loadPeek('Costs', files, '01_Projekte', api)).toEqual({ kind: 'broken', title: 'Costs' });
    expect([peekSize(1023), peekSize(1536), peekSize(4096)]).toEqual(['1023 B', '2 KB', '4 KB']);
  });
});

describe('breadcrumb', () => {
  test('parts under the archive link to their folder; parts above the roots and the note are plain', () => {
    const roots = { areas: '02_Bereiche', resources: '03_Referenzen', archive: '04_Archiv' };
    expect(breadcrumb('04_Archiv/2025/Old Kitchen/Old Kitchen.md', roots)).toEqual([
      { label: '04_Archiv', link: { root: 'archive', path: '' }, current: false },
      { label: '2025', link: { root: 'archive', path: '2025' }, current: false },
      { label: 'Old Kitchen', link: { root: 'archive', path: '2025/Old Kitchen' }, current: false },
      { label: 'Old Kitchen.md', link: null, current: true },
    ]);
    expect(breadcrumb('01_Projekte/Home/Note.md', roots).map((c) => c.link)).toEqual([null, null, null]);
  });
});

describe('slash menu', () => {
  const at = (doc: string) => EditorState.create({ doc, selection: EditorSelection.cursor(doc.length) });
  test.each([
    ['/h', { from: 0, query: 'h' }],
    ['text /tab', { from: 5, query: 'tab' }],
    ['/', { from: 0, query: '' }],
    ['a/b', null],
    ['/h x', null],
  ])('trigger in %j', (doc, trigger) => expect(slashTrigger(at(doc))).toEqual(trigger));

  test('items match by label or by German, English and localised keywords', () => {
    const label = (i: { id: string }) => ({ table: 'Tabelle', quote: 'Zitat' })[i.id] ?? i.id;
    expect(matchSlashItems('grid', label, () => '').map((i) => i.id)).toEqual(['table']);
    expect(matchSlashItems('zit', label, () => '').map((i) => i.id)).toEqual(['quote']);
    expect(matchSlashItems('cita', label, (i) => (i.id === 'quote' ? 'cita' : '')).map((i) => i.id)).toEqual(['quote']);
  });
});

describe('export', () => {
  test('the title comes from the file name; the locale defaults to "de"', async () => {
    const api = { saveDialog: vi.fn(async () => '/home/u/My Note.pdf'), exportDocument: vi.fn(async () => null) };
    expect(await exportNote('a/My_Note.md', 'text', 'pdf', null, api)).toEqual({ kind: 'done', name: 'My Note.pdf' });
    expect(api.saveDialog).toHaveBeenCalledWith({ defaultPath: 'My Note.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    expect(api.exportDocument).toHaveBeenCalledWith('text', 'My Note', 'pdf', '/home/u/My Note.pdf', 'de');
  });
  test('cancel does nothing; a failing export is reported as failed', async () => {
    const cancel = { saveDialog: vi.fn(async () => null), exportDocument: vi.fn() };
    expect(await exportNote('a.md', '', 'docx', 'en', cancel)).toEqual({ kind: 'cancelled' });
    expect(cancel.exportDocument).not.toHaveBeenCalled();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = {
      saveDialog: vi.fn(async () => '/x.docx'),
      exportDocument: vi.fn(async () => Promise.reject('Command export_document not found')),
    };
    expect(await exportNote('a.md', '', 'docx', 'en', failing)).toEqual({ kind: 'failed', reason: 'Command export_document not found' });
    expect(error).toHaveBeenCalledWith('exportMarkdown: export_document failed', 'Command export_document not found');
    error.mockRestore();
  });
});
