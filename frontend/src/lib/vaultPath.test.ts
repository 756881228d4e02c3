import { describe, expect, it } from 'vitest';
import { isMarkdownName, isUnder, markdownStem, parentOf } from './vaultPath';

describe('vault paths', () => {
  // The back end's scan takes exactly these as notes.
  it.each([
    ['Plan.md', true, 'Plan'],
    ['Plan.MD', true, 'Plan'],
    ['Plan.mD', true, 'Plan'],
    ['01_Projekte/Home/Roof.md', true, '01_Projekte/Home/Roof'],
    ['..md', true, '.'],
    ['.md', false, '.md'],
    ['notes/.md', false, 'notes/.md'],
    ['Plan.mdx', false, 'Plan.mdx'],
    ['Plan.markdown', false, 'Plan.markdown'],
    ['Plan.m', false, 'Plan.m'],
    ['md', false, 'md'],
    ['Planmd', false, 'Planmd'],
    ['old.md/notes', false, 'old.md/notes'],
    ['', false, ''],
  ])('%s is a note: %s, shown as %s', (path, note, stem) => {
    expect(isMarkdownName(path)).toBe(note);
    expect(markdownStem(path)).toBe(stem);
  });

  it.each([
    ['a/b/c.md', 'a/b'],
    ['a/c.md', 'a'],
    ['c.md', ''],
    ['', ''],
  ])('%s lies in %j', (path, parent) => expect(parentOf(path)).toBe(parent));

  it.each([
    ['a/b', 'a', true],
    ['a', 'a', true],
    ['a/b/c', 'a/', true],
    ['a/b', 'a//', true],
    ['ab', 'a', false],
    ['ab/c', 'a', false],
    ['a', 'a/b', false],
    ['a/b', '', true],
    ['', '', true],
    // Decomposed "ü" under the composed folder, and the other way round.
    ['Bu\u0308ro/Plan.md', 'B\u00fcro', true],
    ['B\u00fcro/Plan.md', 'Bu\u0308ro/', true],
    ['B\u00fcrox/Plan.md', 'Bu\u0308ro', false],
  ])('%j under %j: %s', (path, folder, under) => expect(isUnder(path, folder)).toBe(under));
});
