// The text of an error value as the user reads it. Back-end commands reject
// with a message string, the assistant's and the photo library's commands
// with an object holding one, the page's own failures with an Error; a value
// with no message at all gets a sentence, never its raw JSON.

import { translate } from './i18n';

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return translate('common.errorUnknown');
}
