// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';
import { applyLocale } from './i18n';

describe('errorText', () => {
  it.each([
    ['a back-end message', 'rename /v/a → /v/b', 'rename /v/a → /v/b'],
    ['a page failure', new Error('timeout after 5000ms: save'), 'timeout after 5000ms: save'],
    ['an assistant error', { code: 'rate_limited', message: 'Too many requests' }, 'Too many requests'],
    ['a photo-library error', { kind: 'network', message: 'offline', retryAfter: 3 }, 'offline'],
    ['an object without a message', { code: 7, detail: { a: 1 } }, 'Ein unbekannter Fehler ist aufgetreten.'],
    ['a message that is no text', { message: { nested: true } }, 'Ein unbekannter Fehler ist aufgetreten.'],
    ['nothing', undefined, 'Ein unbekannter Fehler ist aufgetreten.'],
  ])('%s reads as a sentence', (_what, value, want) => {
    applyLocale('de');
    expect(errorText(value)).toBe(want);
  });
});
