// Every dictionary carries the same keys in all five languages, every message
// parses, and a translation names the same placeholders as the English text.
import IntlMessageFormat from 'intl-messageformat';
import { describe, expect, it } from 'vitest';
import { buildDictionaries, dictionaries, dictionaryFiles } from './dictionaries';
import { LOCALES } from './locales';

type Element = { type: number; value?: string; options?: Record<string, { value: Element[] }> };

// Names of the arguments a message uses, nested plural and select cases included.
function argumentNames(elements: Element[], into = new Set<string>()): Set<string> {
  for (const el of elements) {
    // Types 1 to 6 are arguments (plain, number, date, time, select, plural).
    if (el.type >= 1 && el.type <= 6 && el.value) into.add(el.value);
    for (const option of Object.values(el.options ?? {})) argumentNames(option.value, into);
  }
  return into;
}

// Texts that share their English words with a name but are another word in
// other languages: a button's verb beside a section's noun, a state beside a
// list's adjective, a field's label, a slash command's keywords.
const NAMED_APART = [
  'appMenu.undo',
  'dialog.addContext.submit',
  'shell.someday.task',
  'taskRow.',
  'picker.date.deferTitle',
  'editor.slash.keywords.',
  'projectActions.archiveConfirm',
  'projectView.noteActive',
  'ki.on',
  'templates.copySuffix',
  'editor.codeLang.label',
  'appMenu.edit',
];
const namedApart = (key: string) => NAMED_APART.some((k) => key.startsWith(k));

const areasOf = (locale: string) =>
  Object.keys(dictionaryFiles)
    .filter((p) => p.includes(`/locales/${locale}/`))
    .map((p) => p.split('/').pop())
    .sort();

describe('dictionaries', () => {
  const english = dictionaries.get('en')!;

  it('exist for exactly the five languages, each with the same area files', () => {
    expect([...dictionaries.keys()].sort()).toEqual([...LOCALES].sort());
    for (const locale of LOCALES) expect(areasOf(locale), locale).toEqual(areasOf('en'));
  });

  it.each(LOCALES)('%s has the same keys as English', (locale) => {
    const keys = [...dictionaries.get(locale)!.keys()].sort();
    expect(keys).toEqual([...english.keys()].sort());
  });

  it.each(LOCALES)('every %s message parses and uses the placeholders of its English text', (locale) => {
    const problems: string[] = [];
    for (const [key, text] of dictionaries.get(locale)!) {
      try {
        const names = argumentNames(new IntlMessageFormat(text, locale, undefined, { ignoreTag: true }).getAst() as Element[]);
        const expected = argumentNames(new IntlMessageFormat(english.get(key)!, 'en', undefined, { ignoreTag: true }).getAst() as Element[]);
        if ([...names].sort().join() !== [...expected].sort().join()) {
          problems.push(`${key}: {${[...names]}} where English has {${[...expected]}}`);
        }
      } catch (e) {
        problems.push(`${key}: ${(e as Error).message}`);
      }
    }
    expect(problems).toEqual([]);
  });

  // Keys whose English texts are one and the same name (case aside) name one
  // thing: every language names it one way too, or a view goes by two names.
  it.each(LOCALES)('%s gives one name to what English names alike', (locale) => {
    const byEnglish = new Map<string, string[]>();
    for (const [key, text] of english) {
      if (text.length > 40 || /[{]/.test(text) || namedApart(key)) continue;
      const name = text.trim().toLowerCase();
      byEnglish.set(name, [...(byEnglish.get(name) ?? []), key]);
    }
    const local = dictionaries.get(locale)!;
    const twins: string[] = [];
    for (const [name, keys] of byEnglish) {
      const names = new Set(keys.map((k) => local.get(k)!.toLowerCase().replace(/[’]/g, "''")));
      if (keys.length > 1 && names.size > 1) twins.push(`${name}: ${keys.map((k) => `${k}=${local.get(k)}`).join(', ')}`);
    }
    expect(twins).toEqual([]);
  });

  it('refuses a key that two files define', () => {
    expect(() =>
      buildDictionaries({
        '/src/locales/en/a.json': { toast: { saved: 'Saved' } },
        '/src/locales/en/b.json': { toast: { saved: 'Saved again' } },
      }),
    ).toThrow(/toast.saved is defined twice/);
  });
});
