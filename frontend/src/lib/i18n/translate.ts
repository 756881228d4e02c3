// The language store and the message lookup.

import IntlMessageFormat from 'intl-messageformat';
import { derived, get, writable } from 'svelte/store';
import { readStored, writeStored } from '../stores/safeStorage';
import { dictionaries as bundled, type Dictionaries, type Dictionary } from './dictionaries';
import { FALLBACK_LOCALE, LOCALE_STORAGE_KEY, lookupChain, normaliseLocale, type Locale } from './locales';

export type MessageValues = Record<string, string | number | bigint | boolean | Date | null | undefined>;

export const localeStore = writable<Locale>(FALLBACK_LOCALE);

let dictionaries: Dictionaries = bundled;
let initialised = false;

localeStore.subscribe((code) => {
  if (typeof document !== 'undefined') document.documentElement.lang = code;
});

// Chooses the first language once per page: the explicit code, the stored
// choice, the web view's language, else the fallback.
export function initLocale(explicit?: string): void {
  if (initialised) return;
  initialised = true;
  const nav = typeof navigator === 'undefined' ? undefined : navigator.language || navigator.languages?.[0];
  const candidates = [explicit, readStored(LOCALE_STORAGE_KEY), nav];
  for (const c of candidates) {
    const code = normaliseLocale(c);
    if (code) {
      localeStore.set(code);
      return;
    }
  }
  localeStore.set(FALLBACK_LOCALE);
}

// Makes `code` current and remembers it. Callers check it with
// `isSupportedLocale` first.
export function applyLocale(code: Locale): void {
  if (get(localeStore) === code) return;
  localeStore.set(code);
  writeStored(LOCALE_STORAGE_KEY, code);
}

const textCache = new Map<string, string | null>();
const formatCache = new Map<string, IntlMessageFormat | null>();

function findText(locale: string, key: string): string | null {
  const cacheKey = `${locale}\u0000${key}`;
  const cached = textCache.get(cacheKey);
  if (cached !== undefined) return cached;
  let text: string | null = null;
  for (const tag of lookupChain(locale)) {
    const found = dictionaries.get(tag)?.get(key);
    if (found !== undefined) {
      text = found;
      break;
    }
  }
  if (text === null) console.warn(`[i18n] missing message ${key} (looked in ${lookupChain(locale).join(', ')})`);
  textCache.set(cacheKey, text);
  return text;
}

// Markup tags in a message are text, never elements.
function formatter(locale: string, key: string, text: string): IntlMessageFormat | null {
  const cacheKey = `${locale}\u0000${key}`;
  if (formatCache.has(cacheKey)) return formatCache.get(cacheKey)!;
  let f: IntlMessageFormat | null = null;
  try {
    f = new IntlMessageFormat(text, locale, undefined, { ignoreTag: true });
  } catch (e) {
    console.warn(`[i18n] message ${key} does not parse in ${locale}`, e);
  }
  formatCache.set(cacheKey, f);
  return f;
}

export function translateIn(locale: string, key: string, values?: MessageValues): string {
  const text = findText(locale, key);
  if (text === null) return key;
  if (values === undefined) return text.replaceAll("''", "'");
  const f = formatter(locale, key, text);
  if (!f) return text;
  try {
    return String(f.format(values));
  } catch (e) {
    console.warn(`[i18n] formatting ${key} failed in ${locale}`, e);
    return text;
  }
}

// The lookup for code outside components, in the language current at the call.
export function translate(key: string, values?: MessageValues): string {
  return translateIn(get(localeStore), key, values);
}

// The reactive lookup for components: `$t('common.cancel')`.
export const t = derived(localeStore, (locale) => (key: string, values?: MessageValues) => translateIn(locale, key, values));

// Tests swap the dictionaries for small fixtures.
export function setDictionariesForTest(next: Map<string, Dictionary> | null): void {
  dictionaries = next ?? bundled;
  textCache.clear();
  formatCache.clear();
}

export function resetLocaleForTest(): void {
  initialised = false;
  localeStore.set(FALLBACK_LOCALE);
}
