import { describe, expect, it } from 'vitest';
import {
  applyMention,
  convertDateTokens,
  findTrigger,
  folderNameFromFragment,
  insertTriggerAtEnd,
  isDeferAfterDue,
  missingTags,
  parseMentions,
  removeDateToken,
  routeByMention,
  scanCaptureTokens,
} from './capture';

const WED = new Date(2024, 4, 1, 9, 0);

describe('findTrigger', () => {
  it.each([
    ['#ho', 3, { trigger: '#', start: 0, fragment: 'ho' }],
    ['buy #ho', 7, { trigger: '#', start: 4, fragment: 'ho' }],
    ['(#ho', 4, { trigger: '#', start: 1, fragment: 'ho' }],
    ['a#ho', 4, null],
    ['mail@host', 9, null],
    ['call @Gar', 9, { trigger: '@', start: 5, fragment: 'Gar' }],
    ['see @v1.2', 9, null],
    ['due /', 5, { trigger: '/', start: 4, fragment: '' }],
    ['due /12.5', 9, { trigger: '/', start: 4, fragment: '12.5' }],
    ['due /x', 6, null],
    ['a/b', 3, null],
    ['(/', 2, null],
    ['#ho x', 5, null],
    ['#ho', 4, null],
    ['#ho', 2, { trigger: '#', start: 0, fragment: 'h' }],
  ])('%j at %i', (text, cursor, want) => {
    const got = findTrigger(text, cursor);
    expect(got).toEqual(want && { ...want, end: cursor });
  });

  it('only finds the allowed triggers', () => {
    expect(findTrigger('x @a', 4, ['#', '/'])).toBeNull();
  });
});

describe('capture tokens', () => {
  it('recognises tags, projects and dates word by word', () => {
    const tokens = scanCaptureTokens('Buy #milk @Shop :morgen ^31.2. a#b #a#b', WED);
    expect(tokens.map((t) => [t.kind, t.raw, t.iso])).toEqual([
      ['context', '#milk', undefined],
      ['project', '@Shop', undefined],
      ['due', ':morgen', '2024-05-02'],
      ['defer', '^31.2.', null],
    ]);
    expect(tokens[2]).toMatchObject({ from: 16, to: 23, value: 'morgen' });
  });

  it('draws a context only where the index will read a tag', () => {
    const contexts = (text: string) =>
      scanCaptureTokens(text, WED)
        .filter((t) => t.kind === 'context')
        .map((t) => t.raw);
    expect(contexts('Ring #büro #Home #calls, (#x #a-b_1')).toEqual(['#Home', '#a-b_1']);
  });

  it.each([
    ['Buy milk #shopping :heute ^morgen', 'de', 'Buy milk #shopping 📅 2024-05-01 👁️ 2024-05-02'],
    ['a :31.2. b', 'de', 'a :31.2. b'],
    ['x :mañana :morgen', 'es', 'x 📅 2024-05-02 📅 2024-05-02'],
    ['x :mañana', 'en', 'x :mañana'],
  ])('convertDateTokens(%j, %s)', (text, locale, want) => {
    expect(convertDateTokens(text, WED, locale)).toBe(want);
  });
});

describe('mentions and routing', () => {
  const projects = [{ area: 'Home', name: 'Garden_Shed', tasksPath: 'P/Home/Garden_Shed/Garden_Shed-Tasks.md', folderPath: 'P/Home/Garden_Shed' }];

  it.each([
    ['Call @Garden_Shed about delivery', 'Call about delivery', ['Garden_Shed']],
    ['Call @[Garden Shed] now', 'Call now', ['Garden Shed']],
    ['write me@home', 'write me@home', []],
    ['see @v1.2', 'see @v1.2', []],
    ['lone @ here', 'lone here', []],
    ['@a @b', '', ['a', 'b']],
  ])('parseMentions(%j)', (text, stripped, names) => {
    expect(parseMentions(text)).toEqual({ text: stripped, names });
  });

  it('routes to an existing project by its folder name, ignoring case', () => {
    expect(routeByMention('Call @garden_shed about delivery', projects, 'Inbox.md', 'SA.md')).toEqual({
      kind: 'route',
      targetPath: 'P/Home/Garden_Shed/Garden_Shed-Tasks.md',
      strippedText: 'Call about delivery',
      projectName: 'Garden_Shed',
    });
  });

  it('sends an unknown project to the single actions, and no mention to the default note', () => {
    expect(routeByMention('Call @[Garden Shed]', projects, 'Inbox.md', 'SA.md')).toMatchObject({
      kind: 'fallback',
      targetPath: 'SA.md',
      mentionedName: 'Garden Shed',
      strippedText: 'Call',
    });
    expect(routeByMention('write me@home', projects, 'Inbox.md', 'SA.md')).toEqual({
      kind: 'default',
      targetPath: 'Inbox.md',
      strippedText: 'write me@home',
    });
  });
});

describe('picker insertions', () => {
  it('appends a trigger with a blank when needed', () => {
    expect(insertTriggerAtEnd('', '#')).toEqual({ text: '#', cursor: 1 });
    expect(insertTriggerAtEnd('a', '@')).toEqual({ text: 'a @', cursor: 3 });
    expect(insertTriggerAtEnd('a ', '/')).toEqual({ text: 'a /', cursor: 3 });
  });

  it.each([
    ['x #ho y', { trigger: '#', start: 2, end: 5, fragment: 'ho' }, 'home', 'due', 'x #home y', 7],
    ['x @ga', { trigger: '@', start: 2, end: 5, fragment: 'ga' }, 'Garden Shed', 'due', 'x @[Garden Shed]', 16],
    ['x /', { trigger: '/', start: 2, end: 3, fragment: '' }, '2024-05-03', 'due', 'x 📅 2024-05-03', 15],
    ['x /', { trigger: '/', start: 2, end: 3, fragment: '' }, '2024-05-03', 'defer', 'x 👁️ 2024-05-03', 16],
  ] as const)('applyMention(%j)', (text, at, value, kind, want, cursor) => {
    expect(applyMention(text, at, value, kind)).toEqual({ text: want, cursor });
  });

  it.each([
    ['a 📅 2024-05-03 b', 'due', 'a b'],
    ['a 👁️ 2024-05-03  📅 2024-05-04 ', 'defer', 'a 📅 2024-05-04'],
    ['a 👁 2024-05-03', 'defer', 'a'],
    ['a', 'due', 'a'],
  ] as const)('removeDateToken(%j, %s)', (text, kind, want) => {
    expect(removeDateToken(text, kind)).toBe(want);
  });

  it('warns only when visible-from lies after due', () => {
    expect(isDeferAfterDue('a 📅 2024-05-03 👁️ 2024-05-04')).toBe(true);
    expect(isDeferAfterDue('a 📅 2024-05-03 👁️ 2024-05-03')).toBe(false);
    expect(isDeferAfterDue('a 👁️ 2024-05-04')).toBe(false);
  });

  it('keeps a tag the text already carries from being added twice', () => {
    expect(missingTags('Fix door #HOME', ['home'])).toEqual([]);
    expect(missingTags('Fix door #home,', ['home'])).toEqual(['home']);
    expect(missingTags('Fix #homework', ['home'])).toEqual(['home']);
  });

  it.each([
    ['  Garden  Shed ', 'Garden_Shed'],
    ['my_project', 'my-project'],
    ['a/b:c?', 'a-b-c'],
    ['Trail.', 'Trail'],
  ])('folder name of %j is %j', (fragment, want) => {
    expect(folderNameFromFragment(fragment)).toBe(want);
  });
});
