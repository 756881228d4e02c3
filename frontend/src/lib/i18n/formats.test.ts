import { afterEach, describe, expect, it, vi } from 'vitest';
import { localIsoDate } from '../tasks/dates';
import { formatFileSize, formatRelativeDate, formatTodayHeading } from './formats';

afterEach(() => {
  vi.unstubAllEnvs();
});

describe('dates', () => {
  it('today is the local calendar date, also in the hour after a clock change', () => {
    vi.stubEnv('TZ', 'Europe/Berlin');
    // 00:30 local on the day clocks go forward: 23:30 UTC the day before.
    const now = new Date(Date.UTC(2026, 2, 28, 23, 30));
    expect(localIsoDate(now)).toBe('2026-03-29');
    expect(formatRelativeDate('2026-03-30', localIsoDate(now), 'en')).toBe('Tomorrow');
  });

  it.each([
    ['2026-12-14', 'en', 'Today'],
    ['2026-12-15', 'de', 'Morgen'],
    ['2026-12-13', 'fr', 'Hier'],
    ['2026-12-20', 'de', 'So., 20.12.'],
    ['2026-12-08', 'en', 'Tue, 12/08'],
    ['2026-12-21', 'en', 'December 21, 2026'],
    ['2026-12-21', 'de', '21. Dezember 2026'],
  ])('%s seen on 2026-12-14 reads in %s as %s', (iso, locale, expected) => {
    expect(formatRelativeDate(iso, '2026-12-14', locale)).toBe(expected);
  });

  it('reads a date as the same calendar day in any time zone', () => {
    vi.stubEnv('TZ', 'America/Los_Angeles');
    expect(formatRelativeDate('2026-12-21', '2026-12-14', 'en')).toBe('December 21, 2026');
    vi.stubEnv('TZ', 'Pacific/Kiritimati');
    expect(formatRelativeDate('2026-12-21', '2026-12-14', 'en')).toBe('December 21, 2026');
  });

  it('heads the Today view without the dot before the comma', () => {
    vi.stubEnv('TZ', 'UTC');
    expect(formatTodayHeading(new Date(Date.UTC(2026, 11, 14, 12)), 'de')).toBe('Mo, 14. Dezember 2026');
    expect(formatTodayHeading(new Date(Date.UTC(2026, 11, 14, 12)), 'en')).toBe('Mon, December 14, 2026');
  });
});

describe('file sizes', () => {
  it.each([
    [0, 'en', '0 B'],
    [1023, 'en', '1023 B'],
    [1024, 'en', '1.0 KB'],
    [1536, 'de', '1,5 KB'],
    [1048576 * 1000, 'en', '1000.0 MB'],
    [5 * 1024 ** 3, 'fr', '5,0 GB'],
    [3 * 1024 ** 5, 'en', '3072.0 TB'],
  ])('%i bytes in %s read %s', (bytes, locale, expected) => expect(formatFileSize(bytes, locale)).toBe(expected));
});
