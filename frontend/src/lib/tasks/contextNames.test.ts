import { describe, expect, it } from 'vitest';
import { checkNewContextName, checkRenamedContext, otherTags } from './contextNames';

describe('context names', () => {
  it.each([
    ['', 'dialog.addContext.errEmpty'],
    ['   ', 'dialog.addContext.errEmpty'],
    ['Büro 2', 'dialog.tagRename.errCharset'],
    ['two words', 'dialog.tagRename.errCharset'],
    ['Home', 'dialog.addContext.errExists'],
  ])('a new context %j is refused with %s', (name, key) => {
    expect(checkNewContextName(name, ['home', 'calls'])).toEqual({ ok: false, key });
  });

  it('accepts a new name trimmed', () => {
    expect(checkNewContextName('  errands_2-x ', ['home'])).toEqual({ ok: true, value: 'errands_2-x' });
  });

  it.each([
    ['', { ok: false, key: 'dialog.tagRename.errEmpty' }],
    ['Büro', { ok: false, key: 'dialog.tagRename.errCharset' }],
    [' calls ', { ok: true, value: 'calls' }],
  ])('renaming to %j', (name, want) => {
    expect(checkRenamedContext(name)).toEqual(want);
  });

  it('lists the other tags once each, by lower-cased name', () => {
    expect(otherTags(['phone', 'Calls', 'home', 'calls', 'Anywhere'], 'HOME')).toEqual(['Anywhere', 'Calls', 'phone']);
  });
});
