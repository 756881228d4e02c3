// The quick dates offered by the date picker.

import { addDays, addOneMonth, weekdayOf, type IsoDate } from './dates';
import type { DateKind } from './capture';

export interface QuickDate {
  key: string;
  iso: IsoDate;
}

export function quickDates(mode: DateKind, today: IsoDate): QuickDate[] {
  const wd = weekdayOf(today);
  if (mode === 'due') {
    return [
      { key: 'today', iso: today },
      { key: 'tomorrow', iso: addDays(today, 1) },
      { key: 'thisWeek', iso: addDays(today, (7 - wd) % 7) },
      { key: 'nextWeek', iso: addDays(today, 7) },
      { key: 'nextMonday', iso: addDays(today, (8 - wd) % 7 || 7) },
    ];
  }
  return [
    { key: 'tomorrow', iso: addDays(today, 1) },
    { key: 'dayAfter', iso: addDays(today, 2) },
    { key: 'nextWeek', iso: addDays(today, 7) },
    { key: 'in2Weeks', iso: addDays(today, 14) },
    { key: 'in1Month', iso: addOneMonth(today) },
  ];
}
