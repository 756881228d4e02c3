import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFlyout } from './flyout';
import { contextRows } from './sidebarRows';
import { noteTitle } from '../vaultPath';
import { createPaletteSearch, projectOfMainNote } from './palette';
import { createNote, createNoteTarget, isMetaFolder } from './createNote';
import { createStartup, shutdownFlush, type StartupDeps } from './startup';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('flyout', () => {
  it('opens after 350 ms of hovering, not after 300, and switches at once to another item', () => {
    const f = createFlyout();
    f.hoverEnter('projects');
    vi.advanceTimersByTime(300);
    f.hoverLeave();
    vi.advanceTimersByTime(1000);
    expect(f.state.section).toBeNull();
    f.hoverEnter('projects');
    vi.advanceTimersByTime(350);
    expect(f.state).toEqual({ section: 'projects', pinned: false, openedByHover: true });
    f.hoverEnter('areas');
    expect(f.state.section).toBe('areas');
  });

  it('closes 200 ms after the pointer leaves unless it moves into the flyout or a drag runs', () => {
    const f = createFlyout();
    f.toggle('contexts');
    f.hoverLeave();
    vi.advanceTimersByTime(150);
    f.flyoutEnter();
    vi.advanceTimersByTime(500);
    expect(f.state.section).toBe('contexts');
    f.hoverLeave(true);
    vi.advanceTimersByTime(500);
    expect(f.state.section).toBe('contexts');
    f.hoverLeave();
    vi.advanceTimersByTime(200);
    expect(f.state.section).toBeNull();
  });

  it('a pinned flyout survives Escape and leaving; unpinned it closes on the next leave', () => {
    const f = createFlyout();
    f.toggle('areas');
    f.togglePin();
    f.closeUnlessPinned();
    f.hoverLeave();
    vi.advanceTimersByTime(1000);
    expect(f.state).toMatchObject({ section: 'areas', pinned: true });
    f.togglePin();
    f.hoverLeave();
    vi.advanceTimersByTime(200);
    expect(f.state.section).toBeNull();
  });

  it('a click on a hover-opened item keeps it open as if clicked; a second click closes', () => {
    const f = createFlyout();
    f.hoverEnter('inbox');
    vi.advanceTimersByTime(350);
    f.toggle('inbox');
    expect(f.state).toEqual({ section: 'inbox', pinned: false, openedByHover: false });
    f.toggle('inbox');
    expect(f.state.section).toBeNull();
  });
});

describe('sidebar rows', () => {
  it('orders counted and metadata-only tags by stored order, then by name', () => {
    const rows = contextRows(
      [
        { tag: 'Zuhause', open: 2, total: 3 },
        { tag: 'büro', open: 5, total: 5 },
        { tag: 'anrufe', open: 1, total: 4 },
      ],
      { zuhause: { order: 1 }, büro: { order: 0 }, einkauf: {}, anrufe: {} },
    );
    expect(rows).toEqual([
      { tag: 'büro', open: 5 },
      { tag: 'Zuhause', open: 2 },
      { tag: 'anrufe', open: 1 },
      { tag: 'einkauf', open: 0 },
    ]);
  });
});

describe('command palette', () => {
  function palette() {
    const calls: string[] = [];
    const answers = new Map<string, { resolve: () => void }>();
    const api = {
      searchFulltext: vi.fn(
        (q: string) =>
          new Promise<Array<{ path: string }>>((resolve) => {
            calls.push(q);
            answers.set(q, { resolve: () => resolve([{ path: `${q}.md` }]) });
          }),
      ),
      searchTasks: vi.fn(async () => []),
    };
    const p = createPaletteSearch({ api, excludePrefix: () => '04_Archiv', log: { warn: vi.fn() } });
    return { p, api, calls, answers };
  }

  it('searches once for the last text typed fast', async () => {
    const { p, api, calls } = palette();
    p.input('proj');
    await vi.advanceTimersByTimeAsync(100);
    p.input('proje');
    await vi.advanceTimersByTimeAsync(130);
    expect(calls).toEqual(['proje']);
    expect(api.searchFulltext).toHaveBeenCalledWith('proje', 5, { excludePrefix: '04_Archiv' });
    expect(api.searchTasks).toHaveBeenCalledWith('proje', 5, '04_Archiv');
  });

  it('ignores a slow answer that arrives after a newer one', async () => {
    const { p, answers } = palette();
    p.input('alt');
    await vi.advanceTimersByTimeAsync(130);
    p.input('neu');
    await vi.advanceTimersByTimeAsync(130);
    answers.get('neu')!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    answers.get('alt')!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(p).notes).toEqual([{ path: 'neu.md' }]);
  });

  it.each([
    ['01_Projekte/Web/Web.md', '01_Projekte/Web'],
    ['01_Projekte/Bereich/Web/Web.md', '01_Projekte/Bereich/Web'],
    ['01_Projekte/Web/Notiz.md', null],
    ['03_Referenzen/Web/Web.md', null],
    ['Web.md', null],
  ])('a hit on %s opens the project %s', (path, project) => {
    expect(projectOfMainNote(path, '01_Projekte')).toBe(project);
  });

  it('titles a note hit by its file name', () => {
    expect(noteTitle('x/Meine_Notiz.md')).toBe('Meine Notiz');
  });
});

describe('create-note dialog', () => {
  it('creates missing folders and the note, and passes on the refusal of an existing name', async () => {
    const made: string[] = [];
    const api = {
      createFolder: vi.fn(async (parent: string, name: string) => {
        if (name === '01_Projekte') throw "a folder or file named '01_Projekte' already exists here";
        made.push(`${parent}/${name}`);
        return { path: `${parent}/${name}` };
      }),
      createFile: vi.fn(async (parent: string, name: string) => ({ path: `${parent}/${name}` })),
    };
    expect(await createNote(api, '01_Projekte/Neu/', 'Idee')).toBe('01_Projekte/Neu/Idee.md');
    expect(made).toEqual(['01_Projekte/Neu']);
    expect(api.createFile).toHaveBeenCalledWith('01_Projekte/Neu', 'Idee.md', '# Idee\n');
    api.createFile.mockRejectedValueOnce("'Idee.md' already exists here");
    await expect(createNote(api, '', 'Idee')).rejects.toBe("'Idee.md' already exists here");
  });

  it.each([
    ['', 'Idee', 'Idee.md', false],
    ['a/b//', 'Idee', 'a/b/Idee.md', false],
    ['.nimbra/templates', 'x', '.nimbra/templates/x.md', true],
    ['./.Nimbra', 'x', '.Nimbra/x.md', true],
  ])('folder %j and name %j give %s', (folder, name, target, meta) => {
    expect(createNoteTarget(folder, name)).toBe(target);
    expect(isMetaFolder(folder)).toBe(meta);
  });
});

describe('start sequence', () => {
  function startup(detect: () => Promise<{ eligible: boolean; userDismissed: boolean }>) {
    const order: string[] = [];
    let migrationClosed: (() => void) | null = null;
    const deps: StartupDeps = {
      api: {
        detectLegacyLayout: vi.fn(async () => {
          order.push('detect');
          return detect();
        }),
        seedParaLayout: vi.fn(async () => {
          order.push('seed');
          return ['03_Referenzen'];
        }),
        scanVault: vi.fn(async () => {
          order.push('scan');
          return { files: 3, tasks: 4, elapsedMs: 5 };
        }),
        journalListPending: vi.fn(async () => {
          order.push('journal');
          return [{ relPath: 'a.md' }];
        }),
      },
      refreshSettings: async () => void order.push('settings'),
      tabSettings: () => ({ pinnedTabs: [], activeTabIndex: 0, lastActiveView: null }),
      initTabs: async () => void order.push('tabs'),
      refreshTree: async () => void order.push('tree'),
      refreshCounters: async () => void order.push('counters'),
      firstViewShown: async () => void order.push('shown'),
      markSynced: () => void order.push('synced'),
      refreshMetadata: () => [Promise.resolve(order.push('metadata'))],
      showMigration: (_d, closed) => {
        order.push('migration');
        migrationClosed = closed;
      },
      setBannerDetection: () => {},
      offerRecovery: () => void order.push('recovery'),
      toastSuccess: vi.fn(),
      toastError: vi.fn(),
      log: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
    };
    return { s: createStartup(deps), deps, order, closeMigration: () => migrationClosed!() };
  }

  it('boots in order with seeding and offers the journal', async () => {
    const { s, order, deps } = startup(async () => ({ eligible: false, userDismissed: false }));
    await s.start();
    expect(order).toEqual([
      ...['detect', 'settings', 'tabs', 'shown', 'counters', 'seed', 'tree', 'metadata'],
      ...['scan', 'counters', 'synced', 'detect', 'journal', 'recovery'],
    ]);
    expect(deps.toastSuccess).not.toHaveBeenCalled();
    expect(deps.log!.info).toHaveBeenCalledWith('PARA seed created: 03_Referenzen');
  });

  it('seeds nothing before the migration dialog closes', async () => {
    const { s, order, closeMigration } = startup(async () => ({ eligible: true, userDismissed: false }));
    await s.start();
    expect(order).toEqual(['detect', 'migration', 'tree']);
    closeMigration();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toContain('seed');
  });

  it('boots without seeding when the legacy detection fails', async () => {
    const { s, order } = startup(() => Promise.reject('db locked'));
    await s.start();
    expect(order).not.toContain('seed');
    expect(order).toContain('journal');
  });

  it('a rescan from the menu refreshes the tree and toasts its figures, or its failure', async () => {
    const { s, deps } = startup(async () => ({ eligible: false, userDismissed: false }));
    await s.rescan();
    expect(deps.toastSuccess).toHaveBeenCalledWith('toast.scanComplete', { files: 3, tasks: 4, ms: 5 });
    vi.mocked(deps.api.scanVault).mockRejectedValueOnce('no vault open');
    await s.rescan();
    expect(deps.toastError).toHaveBeenCalledWith('toast.scanFailed', { error: 'no vault open' });
    expect(s.scan).toMatchObject({ scanning: false, lastError: 'no vault open' });
  });
});

describe('shutdown flush', () => {
  it('gives up after 4 s on a back end that does not answer', async () => {
    const done = vi.fn();
    void shutdownFlush(() => new Promise(() => {})).then(done);
    await vi.advanceTimersByTimeAsync(3999);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveBeenCalled();
  });

  it('logs a failing flush and still lets the window go', async () => {
    const log = { error: vi.fn() };
    await shutdownFlush(() => Promise.reject('boom'), log);
    expect(log.error).toHaveBeenCalledWith('[shell] flush on close failed', 'boom');
  });
});
