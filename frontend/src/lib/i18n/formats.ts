// Dates and sizes as every view shows them.

import { get } from 'svelte/store';
import { daysBetween, localIsoDate, utcMidnight } from '../tasks/dates';
import { localeStore, translateIn } from './translate';

const dateFormats = new Map<string, Intl.DateTimeFormat>();
function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = locale + JSON.stringify(options);
  let f = dateFormats.get(key);
  if (!f) dateFormats.set(key, (f = new Intl.DateTimeFormat(locale, options)));
  return f;
}

// Both formats read the date as midnight UTC and show it in UTC, so the
// calendar day is the same in every time zone.
const SHORT_DATE: Intl.DateTimeFormatOptions = { weekday: 'short', day: '2-digit', month: '2-digit', timeZone: 'UTC' };
const LONG_DATE: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' };

// A "YYYY-MM-DD" date as short weekday, day and month: "Mo., 15.12.", "Tue, 12/15".
export function formatShortDate(iso: string, locale: string = get(localeStore)): string {
  return dateFormat(locale, SHORT_DATE).format(utcMidnight(iso));
}

// A due or visible-from date relative to today: today, tomorrow and yesterday
// by name, a short weekday date within six days, a long date further away.
export function formatRelativeDate(iso: string, today: string = localIsoDate(), locale: string = get(localeStore)): string {
  const distance = daysBetween(today, iso);
  if (distance === 0) return translateIn(locale, 'due.today');
  if (distance === 1) return translateIn(locale, 'due.tomorrow');
  if (distance === -1) return translateIn(locale, 'due.yesterday');
  if (Math.abs(distance) <= 6) return formatShortDate(iso, locale);
  return dateFormat(locale, LONG_DATE).format(utcMidnight(iso));
}

// The heading of the Today view: "Mo, 14. Dezember 2026".
export function formatTodayHeading(now: Date = new Date(), locale: string = get(localeStore)): string {
  return dateFormat(locale, { weekday: 'short', day: 'numeric', month: 'long', year: 'numeric' }).format(now).replaceAll('.,', ',');
}

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

// "512 B", "1.5 KB", "1,5 KB": one decimal, no digit grouping, at most TB.
export function formatFileSize(bytes: number, locale: string = get(localeStore)): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const n = value.toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false });
  return `${n} ${SIZE_UNITS[unit]}`;
}

// A moment of today as hours and minutes in the page's language.
export function formatClockTime(ms: number, locale: string = get(localeStore)): string {
  return new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
}
