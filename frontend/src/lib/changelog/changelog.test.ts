import { describe, expect, it } from 'vitest';
import { buildUpdateNotes } from '../updater/notes';
import { parseReleaseNotes, releaseNotes } from './releaseNotes';
import { compareVersions } from './versions';
import packageJson from '../../../package.json?raw';

describe('release notes', () => {
  it.each([
    ['lines before the first heading are ignored', 'Intro\n- stray\n## 1.2.3\n- a', [{ version: '1.2.3', date: null, body: '- a' }]],
    ['an em dash before the date', '## 1.2.3 — 2026-01-05\n- a', [{ version: '1.2.3', date: '2026-01-05', body: '- a' }]],
    ['an en dash', '## 1.2.3 – 2026-01-05', [{ version: '1.2.3', date: '2026-01-05', body: '' }]],
    ['a hyphen', '##  1.2.3 - Jan 5', [{ version: '1.2.3', date: 'Jan 5', body: '' }]],
    [
      'two entries in text order',
      '## 2.0.0\nnew\n\n## 1.0.0\nold',
      [
        { version: '2.0.0', date: null, body: 'new' },
        { version: '1.0.0', date: null, body: 'old' },
      ],
    ],
    ['no heading without three numbers', '## 1.2\n- a\n### 1.2.3', []],
  ])('%s', (_, text, entries) => {
    expect(parseReleaseNotes(text)).toEqual(entries);
  });

  it('has an entry for the version package.json names', () => {
    const { version } = JSON.parse(packageJson);
    expect(releaseNotes.map((e) => e.version)).toContain(version);
  });
});

describe('compareVersions', () => {
  it.each([
    ['1.10.0', '1.9.9', 1],
    ['1.2.7', '1.2.7', 0],
    ['1.2', '1.2.0', 0],
    ['1.x.1', '1.0.0', 1],
    ['0.8.33', '0.9.0', -1],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('buildUpdateNotes', () => {
  const older = (n: number) => `… and ${n} older`;
  const section = (v: string) => `## ${v}\n- change in ${v}\n`;

  it('shows five newer sections and counts the rest', () => {
    const body = 'Preamble\n' + ['1.4.0', '1.3.2', '1.3.1', '1.3.0', '1.2.9', '1.2.8', '1.2.7'].map(section).join('\n');
    const notes = buildUpdateNotes(body, '1.2.7', older);
    expect(notes.split('\n\n')).toEqual([...['1.4.0', '1.3.2', '1.3.1', '1.3.0', '1.2.9'].map((v) => section(v).trim()), '… and 1 older']);
  });

  it.each([
    ['1.9.9 is older than 1.10.0: the first sections show', section('1.9.9'), '1.10.0', section('1.9.9').trim()],
    [
      'no headings: the first 40 lines',
      Array.from({ length: 50 }, (_, i) => `line ${i}`).join('\n'),
      '1.0.0',
      Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n'),
    ],
    ['only newer sections are kept', section('2.0.0') + section('1.0.0'), '1.0.0', section('2.0.0').trim()],
  ])('%s', (_, body, installed, notes) => {
    expect(buildUpdateNotes(body, installed, older)).toBe(notes);
  });
});
