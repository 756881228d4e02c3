import { describe, expect, it } from 'vitest';
import { areaAccent, lightness, parseHex } from './areaColor';
import { folderNameFrom } from './folderName';
import { areaSuggestions, existingArea } from './newProject';
import { moveTargets } from './stats';

describe('area colours', () => {
  it.each([
    ['Health', null, { kind: 'palette', name: 'neutral' }],
    ['GESUNDHEIT', undefined, { kind: 'palette', name: 'sage' }],
    ['Work', 'plum', { kind: 'palette', name: 'plum' }],
    ['Work', 'A3B5C7', { kind: 'custom', hex: '#a3b5c7' }],
    ['Work', '#fff', { kind: 'palette', name: 'neutral' }],
    ['Familie', 'nonsense', { kind: 'palette', name: 'sand' }],
  ])('%s stored as %s', (area, stored, accent) => expect(areaAccent(area, stored)).toEqual(accent));

  it.each([
    ['#fafafa', 'too-light'],
    ['#111111', 'too-dark'],
    ['#a3b5c7', 'ok'],
  ])('%s is %s', (hex, verdict) => expect(lightness(hex)).toBe(verdict));

  it('accepts only six hex digits', () => {
    expect(parseHex(' a3b5c7 ')).toBe('#a3b5c7');
    expect(parseHex('#fff')).toBeNull();
    expect(parseHex('#a3b5c7ff')).toBeNull();
  });
});

describe('folder names from typed names', () => {
  it.each([
    ['Web Site', 'Web_Site'],
    ['a_b', 'a-b'],
    ['  New   Area ', 'New_Area'],
    ['Q3: plan/review?', 'Q3-_plan-review'],
    ['Notes...', 'Notes'],
    ['   ', ''],
    ['__', ''],
  ])('%j becomes %j', (typed, folder) => expect(folderNameFrom(typed)).toBe(folder));
});

describe('the area field of a new project', () => {
  const areas = ['Web_Site', 'Home', 'Someday-Maybe'];
  it.each([
    ['web site', 'Web_Site'],
    ['HOME', 'Home'],
    ['New Area', null],
    ['', null],
  ])('%j names %s', (text, area) => expect(existingArea(areas, text)).toBe(area));

  it('offers to create an area the text does not name', () => {
    expect(areaSuggestions(areas, 'New Area')).toEqual([{ name: null, label: 'New Area' }]);
    expect(areaSuggestions(areas, 'si').map((s) => s.name)).toEqual(['Web_Site', null]);
  });

  it('moves to every other area, then to someday', () => {
    expect(moveTargets(['Work', 'Home', 'Someday-Maybe'], 'Work', false, 'en')).toEqual(['Home', 'Someday-Maybe']);
    expect(moveTargets(['Work', 'Home'], 'Someday-Maybe', true, 'en')).toEqual(['Home', 'Work']);
  });
});
