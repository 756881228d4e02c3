import { describe, expect, it } from 'vitest';
import type { TreeNode } from '../api';
import { boardColumns, displayName, listProjects } from './projects';

// A tree from paths; a trailing "/" marks a folder.
function tree(...paths: string[]): TreeNode {
  const root: TreeNode = { kind: 'dir', path: '', name: '', children: [] };
  for (const p of paths) {
    const parts = p.replace(/\/$/, '').split('/');
    let node = root;
    parts.forEach((name, i) => {
      const path = parts.slice(0, i + 1).join('/');
      const isDir = i < parts.length - 1 || p.endsWith('/');
      let child = node.children!.find((c) => c.path === path);
      if (!child) {
        child = isDir ? { kind: 'dir', path, name, children: [] } : { kind: 'file', path, name, markdown: name.endsWith('.md'), size: 1 };
        node.children!.push(child);
      }
      node = child;
    });
  }
  return root;
}

describe('projects in the tree', () => {
  const root = tree(
    '01_Projekte/Beruf/Webseite_Relaunch/Webseite_Relaunch-Tasks.md',
    '01_Projekte/Beruf/Webseite_Relaunch/Webseite_Relaunch.md',
    '01_Projekte/Beruf/Ohne_Aufgaben/Notiz.md',
    '01_Projekte/Beruf/Falsch/falsch-tasks.md',
    '01_Projekte/Beruf/Tief/Unter/Unter-Tasks.md',
    '01_Projekte/Privat/Umzug/Umzug-Tasks.md',
    '01_Projekte/Someday-Maybe/Segeln/Segeln-Tasks.md',
    '01_Projekte/Lose-Tasks.md',
    '02_Bereiche/Gesundheit/',
    '02_Bereiche/Privat/',
    '02_Bereiche/someday-maybe/',
    '03_Ressourcen/X/Y/Y-Tasks.md',
  );

  it('finds the folders two levels down that hold their own tasks file', () => {
    expect(listProjects(root)).toEqual([
      {
        area: 'Beruf',
        name: 'Webseite_Relaunch',
        tasksPath: '01_Projekte/Beruf/Webseite_Relaunch/Webseite_Relaunch-Tasks.md',
        folderPath: '01_Projekte/Beruf/Webseite_Relaunch',
      },
      { area: 'Privat', name: 'Umzug', tasksPath: '01_Projekte/Privat/Umzug/Umzug-Tasks.md', folderPath: '01_Projekte/Privat/Umzug' },
      {
        area: 'Someday-Maybe',
        name: 'Segeln',
        tasksPath: '01_Projekte/Someday-Maybe/Segeln/Segeln-Tasks.md',
        folderPath: '01_Projekte/Someday-Maybe/Segeln',
      },
    ]);
    expect(listProjects(root, '09_Nirgends')).toEqual([]);
  });

  it('shows underscores as blanks', () => expect(displayName('Webseite_Relaunch')).toBe('Webseite Relaunch'));

  it.each([
    ['sorted by display name, someday folders left out, areas-only areas kept', [], ['Beruf', 'Gesundheit', 'Privat']],
    ['the stored order first, deleted areas skipped', ['Privat', 'Geloescht', 'Privat'], ['Privat', 'Beruf', 'Gesundheit']],
  ])('columns: %s', (_n, stored, expected) => {
    expect(boardColumns(root, stored)).toEqual(expected);
  });

  it('sorts columns by their display names with the locale', () => {
    const r = tree('01_Projekte/b_Zeta/', '01_Projekte/Äpfel/', '02_Bereiche/B Alpha/');
    expect(boardColumns(r, [], {}, 'de')).toEqual(['Äpfel', 'B Alpha', 'b_Zeta']);
  });
});
