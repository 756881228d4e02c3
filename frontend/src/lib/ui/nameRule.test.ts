import { describe, expect, it } from 'vitest';
import { checkName, fileNameOnDisk } from './nameRule';

const ae = (n: number) => 'ä'.repeat(n);

// The back end's own cases, and what the page makes of them.
describe('the name rule', () => {
  it.each<[string, string, Record<string, unknown>?]>([
    ['  Projekt  ', 'Projekt'],
    ['\t\u3000Ideen\u00a0', 'Ideen'],
    ['Cafe\u0301', 'Caf\u00e9'],
    ['COM10', 'COM10'],
    ['Console', 'Console'],
    ['COM0', 'COM0'],
    ['a\u007f', 'a\u007f'],
    ['a'.repeat(100), 'a'.repeat(100)],
    [ae(50), ae(50)],
    [' Report.md ', 'Report.md'],
    ['\u0085x\u0085', 'x'],
    ['ı.txt', 'ı.txt'],
    // Not White_Space, so the back end keeps it (String.trim would not).
    ['\ufeffx', '\ufeffx'],
  ])('accepts %j as %j', (input, output) => {
    expect(checkName(input)).toEqual({ ok: true, value: output });
  });

  it.each<[string, string, Record<string, unknown>?]>([
    ['', 'validate.name.empty'],
    [' \t ', 'validate.name.empty'],
    ['a'.repeat(101), 'validate.name.tooLong', { got: 101, max: 100 }],
    [ae(51), 'validate.name.tooLong', { got: 102, max: 100 }],
    ['.hidden', 'validate.name.leadingDot'],
    ['name.', 'validate.name.trailingDot'],
    ['a/b', 'validate.name.forbiddenChar', { char: '/' }],
    ['a:b', 'validate.name.forbiddenChar', { char: ':' }],
    ['a"b', 'validate.name.forbiddenChar', { char: '"' }],
    ['a*b', 'validate.name.forbiddenChar', { char: '*' }],
    ['a\u0000b', 'validate.name.forbiddenChar', { char: '\u0000' }],
    ['a\tb/', 'validate.name.forbiddenChar', { char: '/' }],
    ['a\tb', 'validate.name.controlChar'],
    ['con.txt', 'validate.name.reservedName', { name: 'CON' }],
    ['CON.txt', 'validate.name.reservedName', { name: 'CON' }],
    ['lpt9', 'validate.name.reservedName', { name: 'LPT9' }],
    ['Nul.tar.gz', 'validate.name.reservedName', { name: 'NUL' }],
  ])('refuses %j with %s', (input, key, values) => {
    const r = checkName(input);
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.key).toBe(key);
      expect(r.values).toEqual(values);
    }
  });

  it('checks the file name that will exist on disk', () => {
    const base = 'a'.repeat(98);
    expect(checkName(base)).toEqual({ ok: true, value: base });
    expect(checkName(base, fileNameOnDisk)).toEqual({ ok: false, key: 'validate.name.tooLong', values: { got: 101, max: 100 } });
    expect(checkName(`${base}.x`, fileNameOnDisk)).toEqual({ ok: true, value: `${base}.x` });
  });

  it.each([
    ['notes', 'notes.md'],
    ['notes.txt', 'notes.txt'],
    ['.env', '.env.md'],
    ['trailing.', 'trailing..md'],
  ])('a new file %j is named %j', (name, onDisk) => expect(fileNameOnDisk(name)).toBe(onDisk));
});
