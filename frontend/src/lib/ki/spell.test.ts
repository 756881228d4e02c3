import { ChangeSet, Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { CheckedLines, mapCorrections, mergeChecked, parseSpellReply, placeFindings, SpellDictionary, type Correction } from './spell';

const doc = (s: string) => Text.of(s.split('\n'));

// One edit of `before`: the change and the text after it.
function edit(before: string, from: number, to: number, insert: string) {
  const changes = ChangeSet.of([{ from, to, insert }], before.length);
  return { changes, after: changes.apply(doc(before)) };
}

describe('parseSpellReply', () => {
  it.each([
    [
      'prose around a list',
      'Sure! Here you go:\n[{"original":"teh","suggestions":["the"]}]\nHope this helps.',
      [{ original: 'teh', suggestions: ['the'] }],
    ],
    [
      'a fenced list',
      '```json\n[{"original":"recieve","suggestions":["receive"],"reason":"ie/ei"}]\n```',
      [{ original: 'recieve', suggestions: ['receive'], reason: 'ie/ei' }],
    ],
    ['an object', '{"original":"teh","suggestions":["the"]}', []],
    ['an object holding a list', '{"corrections":[{"original":"teh","suggestions":["the"]}]}', [{ original: 'teh', suggestions: ['the'] }]],
    ['invalid JSON', '[{"original":"teh","suggestions":["the"]', []],
    ['brackets the wrong way round', '] nothing [', []],
    ['no list at all', 'No errors found.', []],
    ['an empty list', '[]', []],
    ['a suggestion equal to its original', '[{"original":"Haus","suggestions":[" Haus "]}]', []],
    [
      'suggestions filtered and trimmed',
      '[{"original":" teh","suggestions":[3," the ","","teh",null,"tea"]}]',
      [{ original: ' teh', suggestions: ['the', 'tea'] }],
    ],
    ['a blank or missing original', '[{"original":"  ","suggestions":["x"]},{"suggestions":["y"]},{"original":5,"suggestions":["z"]}]', []],
    ['no suggestions list', '[{"original":"teh"},{"original":"teh","suggestions":"the"}]', []],
    ['a reason that is not text', '[{"original":"teh","suggestions":["the"],"reason":7}]', [{ original: 'teh', suggestions: ['the'] }]],
    ['elements that are not objects', '["teh",null,[1],{"original":"teh","suggestions":["the"]}]', [{ original: 'teh', suggestions: ['the'] }]],
  ])('%s', (_, answer, expected) => {
    expect(parseSpellReply(answer)).toEqual(expected);
  });
});

describe('placeFindings', () => {
  const f = (original: string, suggestion = 'x') => ({ original, suggestions: [suggestion] });

  it.each([
    [
      'two equal originals take the first and second occurrence',
      'teh cat and teh dog',
      [f('teh', 'the'), f('teh', 'the')],
      [
        [0, 3],
        [12, 15],
      ],
    ],
    [
      'a third equal original finds none and is dropped',
      'teh and teh',
      [f('teh'), f('teh'), f('teh')],
      [
        [0, 3],
        [8, 11],
      ],
    ],
    ['an original not in the text is dropped', 'all fine', [f('wrnog')], []],
    [
      'an occurrence overlapping a taken one is skipped',
      'abab ab',
      [f('abab'), f('bab'), f('ab')],
      [
        [0, 4],
        [5, 7],
      ],
    ],
    ['case matters', 'Teh teh', [f('teh')], [[4, 7]]],
  ])('%s', (_, text, findings, ranges) => {
    expect(placeFindings(findings, text, 0).map((c) => [c.from, c.to])).toEqual(ranges);
  });

  it('adds the offset of the checked text in the note', () => {
    expect(placeFindings([f('wrold')], 'hello wrold', 40)).toEqual([{ original: 'wrold', suggestions: ['x'], from: 46, to: 51 }]);
  });
});

describe('SpellDictionary', () => {
  it('drops corrections of its words in any case, also words added later', () => {
    const dict = new SpellDictionary();
    dict.replace(['Nimbra']);
    const list = [
      { original: 'nimbra', suggestions: ['Nimbus'] },
      { original: 'NIMBRA', suggestions: ['Nimbus'] },
      { original: 'Vaultt', suggestions: ['Vault'] },
      { original: 'vaultT', suggestions: ['vault'] },
    ];
    expect(dict.without(list).map((c) => c.original)).toEqual(['Vaultt', 'vaultT']);
    expect(dict.add('VAULTT')).toBe(true);
    expect(dict.add('vaultt')).toBe(false);
    expect(dict.without(list)).toEqual([]);
  });
});

describe('CheckedLines', () => {
  const note = 'alpha\nbeta\ngamma';

  it('sends a line only when its text differs from the last text checked at its start', () => {
    const lines = new CheckedLines();
    expect(lines.isNew(6, 'beta')).toBe(true);
    lines.record(6, 'beta');
    expect(lines.isNew(6, 'beta')).toBe(false);
    expect(lines.isNew(6, 'betta')).toBe(true);
    expect(lines.isNew(11, 'beta')).toBe(true);
    lines.record(6, 'betta');
    expect(lines.isNew(6, 'beta')).toBe(true);
  });

  it.each([
    ['a line typed above', 0, 0, 'new line\n', 15],
    ['a line break typed at its own start', 6, 6, '\n', 7],
    ['text deleted above', 0, 2, '', 4],
    ['an edit below', 12, 13, 'X', 6],
  ])('follows %s', (_, from, to, insert, start) => {
    const lines = new CheckedLines();
    lines.record(6, 'beta');
    const { changes, after } = edit(note, from, to, insert);
    lines.map(changes);
    expect(after.lineAt(start).text).toBe('beta');
    expect(lines.isNew(start, 'beta')).toBe(false);
  });

  it('forgets a failed check unless a newer text was recorded, and everything on clear', () => {
    const lines = new CheckedLines();
    lines.record(0, 'alpha');
    lines.forget(0, 'alphx');
    expect(lines.isNew(0, 'alpha')).toBe(false);
    lines.forget(0, 'alpha');
    expect(lines.isNew(0, 'alpha')).toBe(true);
    lines.record(0, 'alpha');
    lines.clear();
    expect(lines.isNew(0, 'alpha')).toBe(true);
  });
});

describe('mapCorrections', () => {
  // "teh" sits at 10..13 of the note.
  const note = 'first one\nteh second\nthird';
  const teh: Correction = { original: 'teh', suggestions: ['the'], from: 10, to: 13 };

  it.each([
    ['an edit above moves it', 0, 5, 'The 1st', [12, 15]],
    ['a line inserted above moves it', 0, 0, 'new\n', [14, 17]],
    ['an edit after it leaves it', 14, 20, 'third', [10, 13]],
    ['text typed at its start stays outside', 10, 10, 'x', [11, 14]],
    ['text typed at its end stays outside', 13, 13, 's', [10, 13]],
    ['an edit inside drops it', 11, 12, 'h', null],
    ['an insertion inside drops it', 11, 11, 'e', null],
    ['an edit across drops it', 8, 12, 'e\nT', null],
    ['deleting it drops it', 10, 13, '', null],
  ])('%s', (_, from, to, insert, range) => {
    const { changes, after } = edit(note, from, to, insert);
    const mapped = mapCorrections([teh], changes, after);
    expect(mapped.map((c) => [c.from, c.to])).toEqual(range ? [range] : []);
    for (const c of mapped) expect(after.sliceString(c.from, c.to)).toBe('teh');
  });

  it('maps through several edits composed, as while a check runs', () => {
    const first = edit(note, 0, 0, 'top\n');
    const second = ChangeSet.of([{ from: first.after.length, insert: '\nend' }], first.after.length);
    const third = ChangeSet.of([{ from: 4, to: 9, insert: '1st' }], second.newLength);
    const all = first.changes.desc.composeDesc(second.desc).composeDesc(third.desc);
    const after = third.apply(second.apply(first.after));
    expect(after.toString()).toBe('top\n1st one\nteh second\nthird\nend');
    expect(mapCorrections([teh], all, after)).toEqual([{ ...teh, from: 12, to: 15 }]);
  });
});

describe('mergeChecked', () => {
  const c = (original: string, from: number): Correction => ({ original, suggestions: ['x'], from, to: from + original.length });

  it.each([
    [
      'replaces the marks of the checked span, keeps the others',
      [c('aa', 0), c('bb', 10), c('cc', 20)],
      { from: 8, to: 16 },
      [c('dd', 12)],
      ['aa', 'dd', 'cc'],
    ],
    ['empties the span when the check found nothing', [c('aa', 0), c('bb', 10)], { from: 8, to: 16 }, [], ['aa']],
    ['keeps marks touching the span from outside', [c('aa', 6), c('bb', 16)], { from: 8, to: 16 }, [], ['aa', 'bb']],
    ['drops a mark reaching into the span', [c('aaaa', 6)], { from: 8, to: 16 }, [], []],
  ])('%s', (_, list, span, fresh, originals) => {
    expect(mergeChecked(list, span, fresh).map((x) => x.original)).toEqual(originals);
  });
});
