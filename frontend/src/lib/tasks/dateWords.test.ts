import { describe, expect, it } from 'vitest';
import { parseDateWord } from './dateWords';

const at = (y: number, m: number, d: number) => new Date(y, m - 1, d, 10, 30);
const WED = at(2024, 5, 1);

describe('parseDateWord', () => {
  it.each([
    // German (the common table) on Wednesday 2024-05-01
    ['freitag', 'de', '2024-05-03'],
    ['mittwoch', 'de', '2024-05-08'],
    ['Mi', 'de', '2024-05-08'],
    ['morgen', 'de', '2024-05-02'],
    ['Übermorgen', 'de', '2024-05-03'],
    ['uebermorgen', 'de', '2024-05-03'],
    ['heute', 'de', '2024-05-01'],
    ['15.5.', 'de', '2024-05-15'],
    ['15.5', 'de', '2024-05-15'],
    ['3', 'de', '2024-05-03'],
    ['1', 'de', '2024-05-01'],
    ['31.2.', 'de', null],
    ['0', 'de', null],
    ['32', 'de', null],
    ['1.1.25', 'de', '2025-01-01'],
    ['1.1.2025', 'de', '2025-01-01'],
    ['29.2.2025', 'de', null],
    ['29.2.24', 'de', '2024-02-29'],
    ['1.13.', 'de', null],
    ['1.1.202', 'de', null],
    ['', 'de', null],
    ['soon', 'de', null],
    // English words in every locale
    ['tomorrow', 'fr', '2024-05-02'],
    ['Friday', 'da', '2024-05-03'],
    ['thurs', 'en', '2024-05-02'],
    // The active locale's own words
    ['mañana', 'es', '2024-05-02'],
    ['manana', 'es', '2024-05-02'],
    ['morgen', 'es', '2024-05-02'],
    ['mañana', 'en', null],
    ['mañana', 'de', null],
    ['miércoles', 'es', '2024-05-08'],
    ['après-demain', 'fr', '2024-05-03'],
    ['demain', 'es', null],
    ['vendredi', 'fr', '2024-05-03'],
    ['lørdag', 'da', '2024-05-04'],
    ['imorgen', 'da', '2024-05-02'],
    ['søn', 'da', '2024-05-05'],
  ])('%j in %s → %s', (word, locale, want) => {
    expect(parseDateWord(word, WED, locale)).toBe(want);
  });

  it('reads a decomposed accent like the composed one', () => {
    expect(parseDateWord('man\u0303ana', WED, 'es')).toBe('2024-05-02');
  });

  it.each([
    [at(2024, 5, 10), '3', '2024-06-03'],
    [at(2024, 5, 10), '31', '2024-05-31'],
    [at(2024, 5, 10), '10', '2024-05-10'],
    [at(2024, 6, 10), '31', null],
    [at(2024, 12, 20), '5', '2025-01-05'],
    // A day and month without a year: this year's until they have passed.
    [at(2026, 12, 17), '15.1.', '2027-01-15'],
    [at(2026, 12, 17), '16.12', '2027-12-16'],
    [at(2026, 12, 17), '17.12.', '2026-12-17'],
    [at(2026, 12, 17), '18.12.', '2026-12-18'],
    [at(2026, 12, 17), '15.1.26', '2026-01-15'],
    [at(2027, 3, 1), '29.2.', '2028-02-29'],
    [at(2026, 3, 1), '29.2.', null],
    [at(2024, 12, 30), 'morgen', '2024-12-31'],
    [at(2024, 12, 31), 'morgen', '2025-01-01'],
    [at(2024, 2, 28), 'übermorgen', '2024-03-01'],
    [at(2024, 5, 5), 'sonntag', '2024-05-12'],
    [at(2024, 5, 4), 'so', '2024-05-05'],
  ])('on %s %j → %s', (now, word, want) => {
    expect(parseDateWord(word, now, 'de')).toBe(want);
  });
});
