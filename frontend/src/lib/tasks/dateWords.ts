// Date words typed after ":" (due) and "^" (visible from) in a capture. German
// and English words work in every locale; Spanish, French and Danish words
// only in their own.

import { addDays, daysInMonth, isoFromParts, localIsoDate, weekdayOf, type IsoDate } from './dates';

type Table<T> = Record<string, T>;

const COMMON_RELATIVE: Table<number> = {
  heute: 0,
  morgen: 1,
  übermorgen: 2,
  uebermorgen: 2,
  today: 0,
  tomorrow: 1,
};

const LOCALE_RELATIVE: Record<string, Table<number>> = {
  es: { hoy: 0, manana: 1, mañana: 1 },
  fr: { demain: 1, apresdemain: 2, 'apres-demain': 2, 'après-demain': 2 },
  da: { idag: 0, imorgen: 1, overmorgen: 2 },
};

// Names per weekday, Sunday first.
function weekdayTable(names: string[][]): Table<number> {
  const table: Table<number> = {};
  names.forEach((words, day) => words.forEach((w) => (table[w] = day)));
  return table;
}

const COMMON_WEEKDAYS = weekdayTable([
  ['so', 'son', 'sonntag', 'sun', 'sunday'],
  ['mo', 'mon', 'montag', 'monday'],
  ['di', 'die', 'dienstag', 'tue', 'tues', 'tuesday'],
  ['mi', 'mit', 'mittwoch', 'wed', 'weds', 'wednesday'],
  ['do', 'don', 'donnerstag', 'thu', 'thur', 'thurs', 'thursday'],
  ['fr', 'fre', 'freitag', 'fri', 'friday'],
  ['sa', 'sam', 'samstag', 'sat', 'saturday'],
]);

const LOCALE_WEEKDAYS: Record<string, Table<number>> = {
  es: weekdayTable([
    ['dom', 'domingo'],
    ['lun', 'lunes'],
    ['mar', 'martes'],
    ['mie', 'mié', 'miercoles', 'miércoles'],
    ['jue', 'jueves'],
    ['vie', 'viernes'],
    ['sab', 'sáb', 'sabado', 'sábado'],
  ]),
  fr: weekdayTable([
    ['dim', 'dimanche'],
    ['lun', 'lundi'],
    ['mar', 'mardi'],
    ['mer', 'mercredi'],
    ['jeu', 'jeudi'],
    ['ven', 'vendredi'],
    ['sam', 'samedi'],
  ]),
  da: weekdayTable([
    ['son', 'søn', 'sondag', 'søndag'],
    ['man', 'mandag'],
    ['tir', 'tirsdag'],
    ['ons', 'onsdag'],
    ['tor', 'torsdag'],
    ['fre', 'fredag'],
    ['lor', 'lør', 'lordag', 'lørdag'],
  ]),
};

const NUMERIC_DATE = /^(\d{1,2})\.(\d{1,2})(?:\.(\d{2}|\d{4})?)?$/;
const DAY_NUMBER = /^\d{1,2}$/;

function lookup<T>(word: string, common: Table<T>, own: Table<T> | undefined): T | undefined {
  if (own && Object.hasOwn(own, word)) return own[word];
  return Object.hasOwn(common, word) ? common[word] : undefined;
}

// "YYYY-MM-DD" for a date word, or null when the word is none.
export function parseDateWord(word: string, now: Date = new Date(), locale = 'de'): IsoDate | null {
  const w = word.trim().normalize('NFC').toLowerCase();
  if (w === '') return null;
  const today = localIsoDate(now);

  const offset = lookup(w, COMMON_RELATIVE, LOCALE_RELATIVE[locale]);
  if (offset !== undefined) return addDays(today, offset);

  const weekday = lookup(w, COMMON_WEEKDAYS, LOCALE_WEEKDAYS[locale]);
  if (weekday !== undefined) return addDays(today, (weekday - weekdayOf(today) + 7) % 7 || 7);

  const year = now.getFullYear();
  const month = now.getMonth() + 1;
  const numeric = NUMERIC_DATE.exec(w);
  if (numeric) {
    const d = Number(numeric[1]);
    const m = Number(numeric[2]);
    // Without a year the date is never in the past: a day and month gone by
    // this year mean next year's.
    const passed = m < month || (m === month && d < now.getDate());
    const y = numeric[3] === undefined ? year + (passed ? 1 : 0) : numeric[3].length === 2 ? 2000 + Number(numeric[3]) : Number(numeric[3]);
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return null;
    return isoFromParts(y, m, d);
  }

  if (DAY_NUMBER.test(w)) {
    const d = Number(w);
    if (d < 1 || d > 31) return null;
    let y = year;
    let m = month;
    if (d < now.getDate()) {
      m += 1;
      if (m > 12) {
        m = 1;
        y += 1;
      }
    }
    return d <= daysInMonth(y, m) ? isoFromParts(y, m, d) : null;
  }
  return null;
}
