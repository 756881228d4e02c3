// Calendar dates as the task lines write them: "YYYY-MM-DD", local days.
// Arithmetic runs on the calendar values in UTC so that a daylight-saving
// change never shifts a day.

export type IsoDate = string;

const pad = (n: number) => String(n).padStart(2, '0');

// The local calendar date of `now`.
export function localIsoDate(now: Date = new Date()): IsoDate {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function isoFromParts(year: number, month: number, day: number): IsoDate {
  return `${String(year).padStart(4, '0')}-${pad(month)}-${pad(day)}`;
}

// The calendar day as its midnight in UTC.
export function utcMidnight(iso: IsoDate): Date {
  const [y, m, d] = iso.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d));
}

function fromUtc(date: Date): IsoDate {
  return isoFromParts(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate());
}

export function addDays(iso: IsoDate, days: number): IsoDate {
  const d = utcMidnight(iso);
  d.setUTCDate(d.getUTCDate() + days);
  return fromUtc(d);
}

// The same day of the next month; a day the month lacks rolls over into the
// month after (31 January gives 3 March, or 2 March in a leap year).
export function addOneMonth(iso: IsoDate): IsoDate {
  const [y, m, d] = iso.split('-').map(Number);
  return fromUtc(new Date(Date.UTC(y, m, d)));
}

// 0 for Sunday … 6 for Saturday.
export function weekdayOf(iso: IsoDate): number {
  return utcMidnight(iso).getUTCDay();
}

// Whole days from `from` to `to`.
export function daysBetween(from: IsoDate, to: IsoDate): number {
  return Math.round((utcMidnight(to).getTime() - utcMidnight(from).getTime()) / 86_400_000);
}

export function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// The coming Sunday, or today on a Sunday.
export function comingSunday(today: IsoDate): IsoDate {
  return addDays(today, (7 - weekdayOf(today)) % 7);
}

// Milliseconds from `now` until five seconds after the next local midnight.
export function msUntilAfterMidnight(now: Date = new Date()): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 5);
  return next.getTime() - now.getTime();
}
