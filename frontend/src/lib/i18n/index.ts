export { LOCALES, FALLBACK_LOCALE, LOCALE_STORAGE_KEY, localeNames, isSupportedLocale, normaliseLocale, type Locale } from './locales';
export { localeStore, initLocale, applyLocale, translate, t, type MessageValues } from './translate';
export { formatRelativeDate, formatShortDate, formatTodayHeading, formatFileSize } from './formats';
export { startMenuLocaleSync, menuLabels, MENU_LABEL_FIELDS } from './menu';
