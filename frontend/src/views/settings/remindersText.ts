// What the Reminders section reads from its inputs and replies: the private
// contexts typed into its field, the access status, and the figures of a run's
// result line.

import type { BlockIdAssignment, MirrorSummary, TwoWaySummary } from '../../lib/api';
import { runErrorText } from '../../lib/stores/remindersMessages';

export const AUTH_STATUSES = ['full', 'denied', 'notDetermined', 'restricted', 'writeOnly', 'unknown'] as const;
export type AuthStatus = (typeof AUTH_STATUSES)[number];

// A run refused for missing access fails with this prefix and the status.
const AUTH_PREFIX = 'auth:';

export function authStatusOf(word: unknown): AuthStatus {
  return (AUTH_STATUSES as readonly unknown[]).includes(word) ? (word as AuthStatus) : 'unknown';
}

// The status a failed run names, or null for any other failure.
export function authFailure(text: string): AuthStatus | null {
  return text.startsWith(AUTH_PREFIX) ? authStatusOf(text.slice(AUTH_PREFIX.length).trim()) : null;
}

export const statusMark = (s: AuthStatus): 'good' | 'bad' | null => (s === 'full' ? 'good' : s === 'denied' || s === 'restricted' ? 'bad' : null);

export const needsAccessHint = (s: AuthStatus) => s === 'denied' || s === 'restricted' || s === 'writeOnly';

export const runsBlocked = (s: AuthStatus) => s === 'denied' || s === 'restricted';

// "#privat, health," → ["privat", "health"].
export function parseExcludedContexts(text: string): string[] {
  return text
    .split(',')
    .map((part) => {
      const trimmed = part.trim();
      return trimmed.startsWith('#') ? trimmed.slice(1) : trimmed;
    })
    .filter((name) => name.length > 0);
}

// Counts cross the bridge as numbers, or as big integers past 2^53.
const count = (v: number | bigint | undefined) => Number(v ?? 0);

export const twoWayFigures = (s: TwoWaySummary) => ({
  created: count(s.created),
  updated: count(s.updated),
  deleted: count(s.deleted),
  done: count(s.markedDone) + count(s.confirmedDeleted),
  captured: count(s.captured),
});

// What came into the vault, and what the vault overruled.
export const pulledFigures = (s: TwoWaySummary) => ({
  pulled: count(s.fieldsPulled),
  overruled: count(s.overruled),
});

export const mirrorFigures = (s: MirrorSummary) => ({
  created: count(s.created),
  updated: count(s.updated),
  deleted: count(s.deleted),
  unchanged: count(s.unchanged),
});

export const assignFigures = (r: BlockIdAssignment) => ({
  assigned: count(r.assigned),
  skipped: count(r.skipped),
  files: count(r.filesTouched),
});

export const openWithoutId = (s: MirrorSummary) => count(s.openTasksWithoutId);

export const errorsLine = (s: MirrorSummary) => (s.errors ?? []).join(' · ');

// A two-way run's warnings, one a line; a mirror run has none.
export const warningsOf = (s: MirrorSummary): string[] => ('warnings' in s && Array.isArray(s.warnings) ? s.warnings : []);

export const runErrorsLine = (s: MirrorSummary) => (s.errors ?? []).map(runErrorText).join(' · ');
