import { describe, expect, it, vi } from 'vitest';
import type { ImportConflictAction } from '../api';
import { fixedAction, importFiles, sourceFileName, type ImportAnswer } from './importFiles';

// A target folder that already holds `taken`; keepBoth writes a new name.
function fakeFolder(taken: string[]) {
  const calls: [string, ImportConflictAction][] = [];
  const importFile = vi.fn(async (source: string, target: string, action: ImportConflictAction) => {
    const name = sourceFileName(source);
    calls.push([name, action]);
    if (name === 'broken.txt') throw 'copy failed';
    const clash = taken.includes(name);
    if (clash && action === 'skip') return { importedPath: null, conflicted: true };
    return { importedPath: `${target}/${clash && action === 'keepBoth' ? `2-${name}` : name}`, conflicted: clash };
  });
  return { importFile, calls };
}

const run = (taken: string[], sources: string[], answers: (ImportAnswer | null)[], fixed: ImportConflictAction | null = null) => {
  const folder = fakeFolder(taken);
  const asked: [string, number][] = [];
  const failed: string[] = [];
  const result = importFiles(
    {
      importFile: folder.importFile,
      ask: async (name, remaining) => {
        asked.push([name, remaining]);
        return answers.shift() ?? null;
      },
      fixed,
      failed: (name) => failed.push(name),
    },
    sources,
    'P/A/X/Attachments',
  );
  return result.then((count) => ({ count, asked, calls: folder.calls, failed }));
};

describe('importing outside files', () => {
  it('asks about each clash after a first try that changes nothing', async () => {
    const r = await run(
      ['a.png', 'b.png'],
      ['/h/a.png', '/h/new.pdf', '/h/b.png'],
      [
        { action: 'overwrite', applyToAll: false },
        { action: 'skip', applyToAll: false },
      ],
    );
    expect(r.calls).toEqual([
      ['a.png', 'skip'],
      ['a.png', 'overwrite'],
      ['new.pdf', 'skip'],
      ['b.png', 'skip'],
    ]);
    expect(r.asked).toEqual([
      ['a.png', 2],
      ['b.png', 0],
    ]);
    expect(r.count).toEqual({ imported: 2, skipped: 1 });
  });

  it('takes an answer for all remaining files without asking again', async () => {
    const r = await run(['a', 'b', 'c'], ['/a', '/b', '/c'], [{ action: 'skip', applyToAll: true }]);
    expect(r.asked).toEqual([['a', 2]]);
    expect(r.calls).toEqual([
      ['a', 'skip'],
      ['b', 'skip'],
      ['c', 'skip'],
    ]);
    expect(r.count).toEqual({ imported: 0, skipped: 3 });
  });

  it('stops at a cancelled question and keeps what was imported', async () => {
    const r = await run(['a', 'b', 'c'], ['/a', '/b', '/c'], [{ action: 'keepBoth', applyToAll: false }, null]);
    expect(r.calls.map((c) => c[0])).toEqual(['a', 'a', 'b']);
    expect(r.count).toEqual({ imported: 1, skipped: 0 });
  });

  it('sends the fixed action of the setting and never asks', async () => {
    const r = await run(['a'], ['/a'], [], fixedAction('keepBoth'));
    expect(r.asked).toEqual([]);
    expect(r.calls).toEqual([['a', 'keepBoth']]);
    expect(r.count).toEqual({ imported: 1, skipped: 0 });
  });

  it('goes on past a file that fails', async () => {
    const r = await run([], ['/h/broken.txt', '/h/ok.txt'], []);
    expect(r.failed).toEqual(['broken.txt']);
    expect(r.count).toEqual({ imported: 1, skipped: 0 });
  });

  it.each([
    ['ask', null],
    ['bogus', null],
    ['skip', 'skip'],
  ])('reads the setting %s', (setting, action) => expect(fixedAction(setting)).toBe(action));

  it.each([
    ['/home/u/a.png', 'a.png'],
    ['C:\\Users\\u\\b.pdf', 'b.pdf'],
    ['/home/u/dir/', '/home/u/dir/'],
  ])('names %s by its last segment', (path, name) => expect(sourceFileName(path)).toBe(name));
});
