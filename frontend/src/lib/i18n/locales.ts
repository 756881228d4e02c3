// The page's languages, in the order the language choice lists them.

export const LOCALES = ['en', 'de', 'es', 'fr', 'da'] as const;
export type Locale = (typeof LOCALES)[number];

export const FALLBACK_LOCALE: Locale = 'en';

// The local-storage key of the chosen language.
export const LOCALE_STORAGE_KEY = 'nb.locale';

export const localeNames: Record<Locale, string> = {
  en: 'English',
  de: 'Deutsch',
  es: 'Español',
  fr: 'Français',
  da: 'Dansk',
};

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === 'string' && (LOCALES as readonly string[]).includes(code);
}

// A page locale for a language tag: the tag itself lower-cased, else its part
// before the first "-"; null when neither is one of ours ("de-AT" → "de").
export function normaliseLocale(candidate: string | null | undefined): Locale | null {
  if (!candidate) return null;
  const lower = candidate.toLowerCase();
  if (isSupportedLocale(lower)) return lower;
  const base = lower.split('-')[0];
  return isSupportedLocale(base) ? base : null;
}

// The languages whose dictionaries a lookup in `locale` tries, in order: the
// tag, each shorter prefix, then the same for the fallback, without repeats.
export function lookupChain(locale: string): string[] {
  const chain: string[] = [];
  for (const tag of [locale, FALLBACK_LOCALE]) {
    const parts = tag.split('-');
    for (let n = parts.length; n > 0; n--) {
      const prefix = parts.slice(0, n).join('-');
      if (!chain.includes(prefix)) chain.push(prefix);
    }
  }
  return chain;
}
