// @vitest-environment jsdom
// The date picker names each quick date once and shows its calendar day beside it.
import '../../lib/testing/domShims';
import { render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyLocale } from '../../lib/i18n';
import { resetLocaleForTest } from '../../lib/i18n/translate';
import DatePicker from './DatePicker.svelte';

beforeEach(() => {
  resetLocaleForTest();
  vi.useFakeTimers({ toFake: ['Date'] });
  // A Monday.
  vi.setSystemTime(new Date(2026, 11, 14, 9, 30));
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function rows(mode: 'due' | 'defer', locale: 'en' | 'de') {
  applyLocale(locale);
  const anchor = document.body.appendChild(document.createElement('button'));
  render(DatePicker, { props: { mode, anchor, onPick: vi.fn(), onClose: vi.fn() } });
  return [...document.querySelectorAll('[role="option"]')].map((row) => [...row.querySelectorAll('span')].map((s) => s.textContent));
}

describe('date picker rows', () => {
  it.each([
    [
      'due',
      'en',
      [
        ['Today', 'Mon, 12/14'],
        ['Tomorrow', 'Tue, 12/15'],
        ['This week', 'Sun, 12/20'],
        ['Next week', 'Mon, 12/21'],
        ['Next Monday', 'Mon, 12/21'],
      ],
    ],
    [
      'defer',
      'en',
      [
        ['Tomorrow', 'Tue, 12/15'],
        ['Day after', 'Wed, 12/16'],
        ['Next week', 'Mon, 12/21'],
        ['In 2 weeks', 'Mon, 12/28'],
        ['In 1 month', 'Thu, 01/14'],
      ],
    ],
    [
      'due',
      'de',
      [
        ['Heute', 'Mo., 14.12.'],
        ['Morgen', 'Di., 15.12.'],
        ['Diese Woche', 'So., 20.12.'],
        ['Nächste Woche', 'Mo., 21.12.'],
        ['Nächster Montag', 'Mo., 21.12.'],
      ],
    ],
  ] as const)('%s in %s: each label once, each date in one format', (mode, locale, expected) => {
    expect(rows(mode, locale)).toEqual(expected);
  });
});
