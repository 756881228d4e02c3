// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLocaleForTest } from '../i18n/translate';
import { CommandError, FakeBridge } from '../testing/fakeBridge';
import { dropOnFolder, type ConflictChoice, type DropDeps } from './moves';

let fake: FakeBridge;
let existing: Set<string>;
beforeEach(() => {
  resetLocaleForTest();
  existing = new Set(['P/Home', 'P/Home/Site']);
  fake = new FakeBridge().install();
  fake.on('path_exists', ({ path }) => existing.has(path as string));
  fake.on('create_folder', ({ parent, name }) => ({ path: `${parent}/${name}` }));
  fake.on('delete_to_trash', ({ path }) => {
    existing.delete(path as string);
    return { id: 'trash-1' };
  });
  fake.on('restore_from_trash', () => ({ kind: 'dir' }));
  fake.on('move_path_to', ({ destParent, newName }) => ({
    from: 'P/Work/Site',
    to: `${destParent}/${newName ?? 'Site'}`,
    linksRewritten: 0,
    filesWithLinks: 0,
  }));
});
afterEach(() => fake.uninstall());

function deps(choice: ConflictChoice, extra: Partial<DropDeps> = {}) {
  const toasts: [string, string][] = [];
  const follows: [string, string][] = [];
  const d: DropDeps = {
    askConflict: vi.fn(async () => choice),
    namesIn: () => ['Site', 'Other'],
    refresh: async () => {},
    followMove: (from, to) => follows.push([from, to]),
    toast: (kind, text) => toasts.push([kind, text]),
    ...extra,
  };
  return { d, toasts, follows };
}

const site = { kind: 'dir' as const, name: 'Site', path: 'P/Work/Site' };

describe('dropping onto a folder', () => {
  it('moves at once into a free name and lets open tabs follow', async () => {
    const { d, toasts, follows } = deps({ kind: 'cancel' });
    expect(await dropOnFolder(d, site, 'P/Family')).toBe(true);
    expect(fake.callsOf('move_path_to')).toEqual([{ from: 'P/Work/Site', destParent: 'P/Family', newName: null }]);
    expect(follows).toEqual([['P/Work/Site', 'P/Family/Site']]);
    expect(toasts).toEqual([['success', 'Moved “Site”.']]);
    expect(d.askConflict).not.toHaveBeenCalled();
  });

  it('creates a missing area folder first when asked to', async () => {
    const { d } = deps({ kind: 'cancel' }, { ensureTarget: true });
    await dropOnFolder(d, site, 'P/Family');
    expect(fake.callsOf('create_folder')).toEqual([{ parent: 'P', name: 'Family' }]);
  });

  it.each<[string, ConflictChoice, unknown[], unknown[]]>([
    ['cancel', { kind: 'cancel' }, [], []],
    ['rename', { kind: 'rename', name: 'Site (2)' }, [{ from: 'P/Work/Site', destParent: 'P/Home', newName: 'Site (2)' }], []],
    ['overwrite', { kind: 'overwrite' }, [{ from: 'P/Work/Site', destParent: 'P/Home', newName: null }], [{ path: 'P/Home/Site' }]],
  ])('resolves a taken name by %s', async (_name, choice, moves, trashed) => {
    const { d } = deps(choice);
    await dropOnFolder(d, site, 'P/Home');
    expect(d.askConflict).toHaveBeenCalledWith(site, 'P/Home', ['Site', 'Other']);
    expect(fake.callsOf('move_path_to')).toEqual(moves);
    expect(fake.callsOf('delete_to_trash')).toEqual(trashed);
  });

  it('brings the overwritten item back from the trash when the move fails, and says so', async () => {
    fake.on('move_path_to', () => {
      throw new CommandError('disk full');
    });
    const { d, toasts } = deps({ kind: 'overwrite' });
    expect(await dropOnFolder(d, site, 'P/Home')).toBe(false);
    expect(fake.callsOf('restore_from_trash')).toEqual([{ id: 'trash-1' }]);
    expect(toasts).toHaveLength(1);
    expect(toasts[0][0]).toBe('error');
    expect(toasts[0][1]).toMatch(/restored from the trash.*disk full/);
  });

  it('says when the overwritten item could not come back', async () => {
    fake.on('move_path_to', () => {
      throw new CommandError('disk full');
    });
    fake.on('restore_from_trash', () => {
      throw new CommandError('gone');
    });
    const { d, toasts } = deps({ kind: 'overwrite' });
    await dropOnFolder(d, site, 'P/Home');
    expect(toasts[0][1]).toMatch(/still in the trash.*disk full/);
  });
});
