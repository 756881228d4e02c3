// @vitest-environment jsdom
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fakeBridge';
import { isSupportedLocale, lookupChain, normaliseLocale } from './locales';
import { startMenuLocaleSync } from './menu';
import { applyLocale, initLocale, localeStore, resetLocaleForTest, setDictionariesForTest, t, translate, translateIn } from './translate';

function setNavigatorLanguage(language: string) {
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
}

beforeEach(() => {
  localStorage.clear();
  resetLocaleForTest();
});
afterEach(() => {
  vi.restoreAllMocks();
  setDictionariesForTest(null);
});

describe('choosing the language', () => {
  it.each([
    ['de-AT', null, undefined, 'de'],
    ['pt-BR', null, undefined, 'en'],
    ['de-DE', 'fr', undefined, 'fr'],
    ['de-DE', 'xx', undefined, 'de'],
    ['en-US', 'fr', 'DA', 'da'],
    ['pt', 'es-MX', undefined, 'es'],
  ])('web view %s, stored %s, explicit %s → %s', (nav, stored, explicit, expected) => {
    setNavigatorLanguage(nav);
    if (stored) localStorage.setItem('nb.locale', stored);
    initLocale(explicit);
    expect(get(localeStore)).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });

  it('runs once per page and follows the vault from then on, storing the choice', () => {
    setNavigatorLanguage('de-DE');
    localStorage.setItem('nb.locale', 'fr');
    initLocale();
    initLocale('en');
    expect(get(localeStore)).toBe('fr');
    applyLocale('de');
    expect(get(localeStore)).toBe('de');
    expect(localStorage.getItem('nb.locale')).toBe('de');
  });

  it('treats storage that cannot be read as empty and ignores a failed write', () => {
    setNavigatorLanguage('es');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    initLocale();
    expect(get(localeStore)).toBe('es');
    expect(() => applyLocale('da')).not.toThrow();
    expect(get(localeStore)).toBe('da');
  });

  it.each([
    ['de', true],
    ['DE', false],
    ['de-AT', false],
    ['pt', false],
    [undefined, false],
  ])('isSupportedLocale(%s) is %s', (code, ok) => expect(isSupportedLocale(code)).toBe(ok));

  it.each([
    ['de', ['de', 'en']],
    ['en', ['en']],
    ['de-CH-x', ['de-CH-x', 'de-CH', 'de', 'en']],
  ])('the lookup chain of %s is %j', (tag, chain) => expect(lookupChain(tag)).toEqual(chain));

  it('normalises case and region', () => {
    expect(normaliseLocale('FR-ca')).toBe('fr');
    expect(normaliseLocale('')).toBeNull();
  });
});

describe('looking messages up', () => {
  beforeEach(() => {
    setDictionariesForTest(
      new Map([
        [
          'en',
          new Map([
            ['x.onlyEn', 'Only English'],
            ['x.hello', 'Hello {name}'],
            ['x.broken', 'Hi {name'],
            ['x.tag', 'Press <b>{key}</b>'],
            ['x.error', '{code, select, no_key {No API key is set.} rate_limit {Slow down.} other {{message}}}'],
            ['x.count', '{count, plural, =0 {no projects} one {1 project} other {# projects}}'],
          ]),
        ],
        ['de', new Map([['x.hello', 'Hallo {name}']])],
      ]),
    );
  });

  it('falls back to English, then to the key itself with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(translateIn('de', 'x.hello', { name: 'Ada' })).toBe('Hallo Ada');
    expect(translateIn('de', 'x.onlyEn')).toBe('Only English');
    expect(translateIn('de', 'x.nowhere')).toBe('x.nowhere');
    expect(warn.mock.calls[0][0]).toContain('x.nowhere');
    expect(warn.mock.calls[0][0]).toContain('de, en');
  });

  it('shows a message that does not parse as written, and markup tags as text', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(translateIn('en', 'x.broken', { name: 'A' })).toBe('Hi {name');
    expect(translateIn('en', 'x.tag', { key: '<img src=x>' })).toBe('Press <b><img src=x></b>');
  });

  it.each([
    ['x.error', { code: 'no_key', message: 'm' }, 'No API key is set.'],
    ['x.error', { code: 'teapot', message: 'I am a teapot' }, 'I am a teapot'],
    ['x.count', { count: 0 }, 'no projects'],
    ['x.count', { count: 1 }, '1 project'],
    ['x.count', { count: 1234 }, '1,234 projects'],
  ])('%s with %o reads %s', (key, values, expected) => {
    expect(translateIn('en', key, values)).toBe(expected);
  });

  it('the reactive lookup follows the language store', () => {
    const seen: string[] = [];
    const stop = t.subscribe((tr) => seen.push(tr('x.hello', { name: 'Bo' })));
    applyLocale('de');
    stop();
    expect(seen).toEqual(['Hello Bo', 'Hallo Bo']);
    expect(translate('x.hello', { name: 'Cy' })).toBe('Hallo Cy');
  });
});

describe('the real dictionaries', () => {
  it.each([
    ['fr', 'due.today', undefined, "Aujourd'hui"],
    ['fr', 'toast.openFailed', { unused: 1 }, "Impossible d'ouvrir le fichier."],
    ['en', 'toast.tagRenamed', { oldTag: 'a', newTag: 'b', files: 1, count: 3 }, 'Renamed tag #a to #b in 1 file (3 occurrences).'],
    ['en', 'toast.tagMerged', { oldTag: 'a', newTag: 'b', count: 0 }, 'Merged tag #a into #b (no occurrences).'],
    ['de', 'toast.tagRenamed', { oldTag: 'a', newTag: 'b', files: 2, count: 1 }, 'Tag #a in 2 Dateien in #b umbenannt (1 Vorkommen).'],
    ['en', 'validate.name.forbiddenChar', { char: '/' }, "Character '/' is not allowed."],
    ['en', 'validate.name.reservedName', { name: 'CON' }, "'CON' is a Windows-reserved name. Pick something else."],
    ['en', 'validate.name.leadingDot', undefined, "Name cannot start with '.'."],
    ['de', 'appMenu.quit', undefined, 'Nimbra beenden'],
  ])('%s %s reads as the user expects', (locale, key, values, expected) => {
    expect(translateIn(locale, key, values)).toBe(expected);
  });
});

describe('menu relabelling', () => {
  it('sends the 24 labels at once and on every change, and survives a failure', async () => {
    const fake = new FakeBridge().install();
    try {
      let fail = true;
      fake.on('set_app_menu_locale', () => {
        if (fail) throw new Error('no menu');
        return null;
      });
      const stop = startMenuLocaleSync();
      fail = false;
      applyLocale('de');
      applyLocale('fr');
      await Promise.resolve();
      stop();
      applyLocale('es');
      const sent = fake.callsOf('set_app_menu_locale').map((a) => a.labels as Record<string, string>);
      expect(sent.map((l) => l.quit)).toEqual(['Quit Nimbra', 'Nimbra beenden', 'Quitter Nimbra']);
      expect(Object.keys(sent[1])).toHaveLength(24);
      expect(sent[1].about).toBe('Über Nimbra');
    } finally {
      fake.uninstall();
    }
  });
});
