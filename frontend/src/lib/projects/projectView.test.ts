import { describe, expect, it } from 'vitest';
import type { TreeNode } from '../api';
import { clampWidth, exportSections, modifiedLabel, noteList, NOTES_WIDTH, projectPaths, storedWidth } from './projectView';

const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;

describe('modification labels', () => {
  const now = new Date(2026, 2, 10, 9, 30);
  it.each([
    ['earlier today', at(2026, 3, 10, 0, 5), { kind: 'today', time: '00:05' }],
    ['yesterday late', at(2026, 3, 9, 23, 59), { kind: 'yesterday', time: '23:59' }],
    ['two calendar days back, fewer than 48 hours', at(2026, 3, 8, 23, 0), { kind: 'daysAgo', days: 2 }],
    ['seven days back', at(2026, 3, 3, 12, 0), { kind: 'daysAgo', days: 7 }],
    ['eight days back', at(2026, 3, 2, 12, 0), { kind: 'date', date: '02.03.2026' }],
    ['across a year', at(2025, 12, 31, 8, 0), { kind: 'date', date: '31.12.2025' }],
  ])('%s', (_name, seconds, label) => {
    expect(modifiedLabel(seconds, now)).toEqual(label);
  });
});

function folder(path: string, children: TreeNode[]): TreeNode {
  return { kind: 'dir', path, name: path.split('/').pop()!, children };
}
const file = (path: string, modified = 1): TreeNode => ({ kind: 'file', path, name: path.split('/').pop()!, modified, size: 1 });

describe('the notes of a project', () => {
  const paths = projectPaths('P/Work/Site_Relaunch', null, null);
  const root = folder('', [
    folder('P', [
      folder('P/Work', [
        folder('P/Work/Site_Relaunch', [
          folder('P/Work/Site_Relaunch/Notes', [
            file('P/Work/Site_Relaunch/Notes/b.md'),
            file('P/Work/Site_Relaunch/Notes/A.md'),
            file('P/Work/Site_Relaunch/Notes/c.MD'),
            file('P/Work/Site_Relaunch/Notes/pic.png'),
            folder('P/Work/Site_Relaunch/Notes/Sub', [file('P/Work/Site_Relaunch/Notes/Sub/deep.md')]),
          ]),
        ]),
      ]),
    ]),
  ]);

  it('lists the main note, the stored order, then the rest by title', () => {
    const notes = noteList(root, paths, ['P/Work/Site_Relaunch/Notes/c.MD', 'P/Work/Site_Relaunch/Notes/gone.md'], 'en');
    expect(notes.map((n) => n.title)).toEqual(['Site Relaunch', 'c', 'A', 'b']);
    expect(notes[0]).toMatchObject({ id: 'P/Work/Site_Relaunch/Site_Relaunch.md', isMain: true, modified: null });
  });

  it('derives its files from the folder and the settings', () => {
    expect(projectPaths('P/Work/X', 'Notizen', '')).toMatchObject({
      area: 'Work',
      tasksFile: 'P/Work/X/X-Tasks.md',
      notesFolder: 'P/Work/X/Notizen',
      attachmentsFolder: 'P/Work/X/Attachments',
    });
  });
});

describe('the export', () => {
  it('joins the notes as sections', () => {
    expect(
      exportSections([
        { title: 'Main', content: '\nmain text\n' },
        { title: 'Idea', content: 'idea' },
      ]),
    ).toBe('# Main\n\nmain text\n\n---\n\n# Idea\n\nidea');
  });

  it('clamps widths and stores the default as nothing', () => {
    expect(clampWidth(500, NOTES_WIDTH)).toBe(320);
    expect(clampWidth(10, NOTES_WIDTH)).toBe(180);
    expect(storedWidth(220, NOTES_WIDTH)).toBeNull();
    expect(storedWidth(250, NOTES_WIDTH)).toBe(250);
  });
});
