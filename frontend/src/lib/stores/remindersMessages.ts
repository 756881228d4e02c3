// The words of a Reminders run's outcome in the page's language: its notices
// and the back end's own error texts (the store's messages inside them stay
// as the store wrote them).

import type { MirrorSummary, RemindersNotice } from '../api';
import { translate } from '../i18n';

// A run's notices in the page's language; a summary without them (from an
// older back end) keeps its own words.
export function noticesOf(s: MirrorSummary): string[] {
  if (!('notices' in s) || !Array.isArray(s.notices)) return 'warnings' in s && Array.isArray(s.warnings) ? s.warnings : [];
  return s.notices.map(noticeText);
}

export function noticeText(n: RemindersNotice): string {
  switch (n.kind) {
    case 'overruled': {
      const field = translate(`settings.reminders.field.${n.field}`);
      if (n.value === null) return translate('settings.reminders.notice.removedOverruled', { task: n.task, field });
      const value = n.field === 'priority' ? `!${n.value}` : n.value;
      return translate('settings.reminders.notice.overruled', { task: n.task, field, value });
    }
    case 'movedBack':
      return translate('settings.reminders.notice.movedBack', { task: n.task, list: n.list });
    case 'listGone':
      return translate('settings.reminders.notice.listGone', { list: n.list, tasks: n.tasks });
    case 'repeating':
      return translate('settings.reminders.notice.repeating', { count: n.count });
  }
}

// The back end's own texts of a failed or partly failed run, in the page's
// language; the store's messages inside them stay as the store wrote them.
const RUN_ERRORS: Array<[RegExp, string]> = [
  [/^Eingang nicht lesbar: (.*)$/s, 'settings.reminders.error.inbox'],
  [/^Erinnerungs-Listen nicht lesbar: (.*)$/s, 'settings.reminders.error.lists'],
  [/^Vault während der Synchronisierung gewechselt – Abgleich abgebrochen$/, 'settings.reminders.error.vaultSwitched'],
  [/^Vault-Index noch nicht eingelesen – Synchronisierung nicht gestartet$/, 'settings.reminders.error.indexNotReady'],
  [/^… und (\d+) weitere Fehler$/, 'settings.reminders.error.more'],
];
const LIST_ERROR = /^Liste „(.*)“ nicht lesbar: (.*)$/s;

export function runErrorText(text: string): string {
  const list = LIST_ERROR.exec(text);
  if (list) return translate('settings.reminders.error.list', { list: list[1], detail: list[2] });
  for (const [pattern, key] of RUN_ERRORS) {
    const m = pattern.exec(text);
    if (m) return translate(key, { detail: m[1] ?? '', count: Number(m[1] ?? 0) });
  }
  return text;
}
