import { describe, expect, it } from 'vitest';
import { restoreInOrder, trashInOrder } from './trashBatch';
import { trashRow } from './trashList';

describe('several items to the trash', () => {
  // A trash that refuses the paths it is told to.
  function fakeTrash(refuse: string[] = []) {
    const log: string[] = [];
    return {
      log,
      deleteToTrash: async (path: string) => {
        if (refuse.includes(path)) throw `path does not exist: /v/${path}`;
        log.push(`trash ${path}`);
        return { id: `id-${path}` };
      },
      restore: async (id: string) => {
        if (refuse.includes(id)) throw `trash entry not found: ${id}`;
        log.push(`restore ${id}`);
      },
    };
  }

  it('keeps the ids of what went before a failure, and stops there', async () => {
    const t = fakeTrash(['b']);
    const out = await trashInOrder(['a', 'b', 'c'], t.deleteToTrash);
    expect(out).toEqual({ ids: ['id-a'], trashed: ['a'], failure: 'path does not exist: /v/b' });
    expect(t.log).toEqual(['trash a']);
  });

  it('answers every id when all went', async () => {
    const out = await trashInOrder(['a', 'b'], fakeTrash().deleteToTrash);
    expect(out).toEqual({ ids: ['id-a', 'id-b'], trashed: ['a', 'b'], failure: null });
  });

  it('restores the others when one entry cannot come back', async () => {
    const t = fakeTrash(['id-b']);
    expect(await restoreInOrder(['id-a', 'id-b', 'id-c'], t.restore)).toEqual(['trash entry not found: id-b']);
    expect(t.log).toEqual(['restore id-a', 'restore id-c']);
  });
});

describe('the trash list', () => {
  it.each([
    [
      { id: '20261217T081500-Plan.md', kind: 'file', originalPath: '01_Projekte/Home/Plan.md', deletedAt: '2026-12-17T08:15:00Z', isFolder: false },
      { name: 'Plan.md', where: '01_Projekte/Home', isTask: false },
    ],
    [
      { id: '20261217T081500-Notes', kind: 'file', originalPath: 'Notes/', deletedAt: '2026-12-17T08:15:00Z', isFolder: true },
      { name: 'Notes', where: '', isTask: false },
    ],
    [
      {
        id: '20261217T081500-task-Call-Bob-about-the-2024-report',
        kind: 'task',
        originalPath: '00_Inbox.md',
        deletedAt: '2026-12-17T08:15:00Z',
        isFolder: false,
      },
      { name: 'Call Bob about the 2024 report', where: '00_Inbox.md', isTask: true },
    ],
    // A task entry holding its line shows the line's text as written: tags
    // stay tags, and none is dropped after the id's six words.
    [
      {
        id: '20261217T081500-task-Ask-Jonas-for-the-tent-calls',
        kind: 'task',
        originalPath: '00_Inbox.md',
        deletedAt: '2026-12-17T08:15:00Z',
        isFolder: false,
        rawLine: '  - [ ] Ask Jonas for the tent #calls #Home 📅 2026-12-20 ^id-a1b2c3d4e5\r',
      },
      { name: 'Ask Jonas for the tent #calls #Home 📅 2026-12-20', where: '00_Inbox.md', isTask: true },
    ],
  ])('%o reads as %o', (entry, want) => {
    const row = trashRow(entry);
    expect({ name: row.name, where: row.where, isTask: row.isTask }).toEqual(want);
    expect(row.deletedAt?.toISOString()).toBe('2026-12-17T08:15:00.000Z');
  });

  it('shows no time for a stamp it cannot read', () => {
    expect(trashRow({ id: 'x', kind: 'file', originalPath: 'a.md', deletedAt: 'soon', isFolder: false }).deletedAt).toBeNull();
  });
});
