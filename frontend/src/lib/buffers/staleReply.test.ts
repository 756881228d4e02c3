import { describe, expect, it } from 'vitest';
import { HEAL_ATTEMPTS, stepForStale, type StaleFacts, type StaleStep } from './staleReply';

const base: StaleFacts = {
  written: 'a\nmine\n',
  content: 'a\nmine\n',
  savedContent: 'a\n',
  external: 'a\ntheirs\n',
  bySync: false,
  ownEcho: () => false,
  heals: 0,
  parked: false,
};

describe('a save that found other text on disk', () => {
  it.each<[string, Partial<StaleFacts>, StaleStep]>([
    ['the disk holds the written text', { external: 'a\nmine\n', ownEcho: () => true }, { kind: 'confirm' }],
    [
      'the synchronisation appended a line',
      { savedContent: 'a\nb\n', written: 'A\nb\n', content: 'A\nb\n', external: 'a\nb\nc\n', bySync: true },
      { kind: 'merged', text: 'A\nb\nc\n' },
    ],
    [
      'the synchronisation changed the line typed in',
      { savedContent: 'a\nb\n', written: 'a\nB1\n', content: 'a\nB1\n', external: 'a\nB2\n', bySync: true, parked: true },
      { kind: 'copy' },
    ],
    ['the page wrote the disk text moments ago', { ownEcho: () => true }, { kind: 'heal' }],
    ['the same, once too often', { ownEcho: () => true, heals: HEAL_ATTEMPTS }, { kind: 'force' }],
    ['someone else wrote, under a buffer the user left', { parked: true }, { kind: 'copy' }],
    ['someone else wrote, under the open note', {}, { kind: 'conflict' }],
    ['someone else wrote after "keep local"', { savedContent: null, bySync: true }, { kind: 'conflict' }],
  ])('%s', (_, facts, step) => expect(stepForStale({ ...base, ...facts })).toEqual(step));

  it('asks whether the text is its own echo only when nothing else decides', () => {
    let asked = 0;
    const ownEcho = () => (asked++, true);
    stepForStale({ ...base, external: base.written, ownEcho });
    stepForStale({ ...base, savedContent: 'a\nb\n', written: 'A\nb\n', content: 'A\nb\n', external: 'a\nb\nc\n', bySync: true, ownEcho });
    expect(asked).toBe(0);
    expect(stepForStale({ ...base, ownEcho })).toEqual({ kind: 'heal' });
    expect(asked).toBe(1);
  });
});
