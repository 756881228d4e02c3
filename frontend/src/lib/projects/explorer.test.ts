import { describe, expect, it } from 'vitest';
import { clickSelection, rowKind, sortListing } from './explorer';

describe('explorer rows', () => {
  const order = ['a', 'b', 'c', 'd', 'e', 'f'];

  it('selects a range with Shift and toggles with Ctrl', () => {
    let s = clickSelection(order, new Set(), null, 'b', { toggle: false, range: false });
    s = clickSelection(order, s.selected, s.anchor, 'e', { toggle: false, range: true });
    expect([...s.selected]).toEqual(['b', 'c', 'd', 'e']);
    s = clickSelection(order, s.selected, s.anchor, 'c', { toggle: true, range: false });
    expect([...s.selected].sort()).toEqual(['b', 'd', 'e']);
    expect(s.anchor).toBe('c');
  });

  it('selects only the row when the anchor is gone', () => {
    expect([...clickSelection(order, new Set(['x']), 'x', 'd', { toggle: false, range: true }).selected]).toEqual(['d']);
  });

  it('lists folders first, each group by name ignoring case and accents', () => {
    const nodes = [
      { kind: 'file' as const, name: 'b.md' },
      { kind: 'dir' as const, name: 'Zeta' },
      { kind: 'file' as const, name: 'Äpfel.md' },
      { kind: 'dir' as const, name: 'alpha' },
      { kind: 'file' as const, name: 'apfel.png' },
    ];
    expect(sortListing(nodes, 'de').map((n) => n.name)).toEqual(['alpha', 'Zeta', 'Äpfel.md', 'apfel.png', 'b.md']);
  });

  it.each([
    ['Scan.HEIC', 'image'],
    ['a.PDF', 'pdf'],
    ['Note.md', 'markdown'],
    ['archive.tar.gz', 'file'],
    ['README', 'file'],
  ])('%s is a %s row', (name, kind) => expect(rowKind({ kind: 'file', name })).toBe(kind));
});
