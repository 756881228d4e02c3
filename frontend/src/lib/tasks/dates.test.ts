import { describe, expect, it } from 'vitest';
import { daysBetween } from './dates';

describe('calendar dates', () => {
  it.each([
    ['2026-12-16', '2026-12-16', 0],
    ['2026-12-16', '2026-12-17', 1],
    ['2026-12-16', '2026-12-15', -1],
    // Europe's spring and autumn changes lie inside these spans.
    ['2026-03-28', '2026-03-30', 2],
    ['2026-10-24', '2026-10-26', 2],
    ['2026-12-31', '2027-01-01', 1],
    ['2024-02-28', '2024-03-01', 2],
  ])('from %s to %s is %i days', (from, to, n) => expect(daysBetween(from, to)).toBe(n));
});
