// The AI section's rules apart from its view: which provider rows show, what a
// download size and the progress bar read, how the request limit is typed in,
// and where the provider goes when the local engine is removed.

import type { Json } from '../../lib/json';
import type { LocalAiProgress } from '../../lib/api';
import { errorText } from '../../lib/errorText';
import { translate } from '../../lib/i18n';
import { errorKey } from '../../lib/ki/chat';

// The providers whose API key the keyring holds.
export const KEY_PROVIDERS = ['anthropic', 'openai'] as const;
export type KeyProvider = (typeof KEY_PROVIDERS)[number];

// The providers whose connection the section tests.
export type TestedProvider = KeyProvider | 'apple-intelligence' | 'ollama';

export type Connection = { kind: 'idle' } | { kind: 'testing' } | { kind: 'ok' } | { kind: 'error'; code: string; message: string };

// The provider list in its order: Claude Code only when its program is found,
// the local engine only when it is installed.
export function providerRows(ccFound: boolean, localInstalled: boolean): string[] {
  return [...(ccFound ? ['claude-code'] : []), ...(localInstalled ? ['local-ai'] : []), 'anthropic', 'openai', 'apple-intelligence', 'ollama'];
}

// Where the provider goes when the local engine it named is removed.
export function providerAfterUninstall(ccFound: boolean): string {
  return ccFound ? 'claude-code' : 'anthropic';
}

// Bytes as gigabytes (10^9) with one decimal and a decimal comma in every
// language: 4 900 000 000 reads "4,9 GB".
export function sizeText(bytes: number): string {
  const tenths = Math.round(Number(bytes) / 1e8);
  return `${Math.floor(tenths / 10)},${tenths % 10} GB`;
}

// The stored setting is an unsigned 32-bit count.
const MAX_REQUESTS = 4294967295;

// The typed request limit: its leading decimal integer, 0 for anything else
// and for a negative number.
export function parseRequestsPerDay(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(n, MAX_REQUESTS);
}

// The width of the download bar in percent; a sliver until a total is known.
export function progressPercent(progress: LocalAiProgress | null): number {
  const total = Number(progress?.total ?? 0);
  if (!progress || total <= 0) return 4;
  return Math.min(100, (Number(progress.received) / total) * 100);
}

// The code and message of a refused connection check; a plain text has no code.
export function connectionError(error: Json | unknown): Connection {
  if (error && typeof error === 'object' && !Array.isArray(error)) {
    const { code, message } = error as { code?: unknown; message?: unknown };
    if (typeof message === 'string') return { kind: 'error', code: typeof code === 'string' ? code : '', message };
  }
  return { kind: 'error', code: '', message: errorText(error) };
}

// What a failed test says: the assistant's text for its code, else the
// message as it came; `detail` adds the message beneath a known text.
export function connectionMessage(connection: Connection, detail = false): string {
  if (connection.kind !== 'error') return '';
  const key = errorKey(connection.code);
  if (!key) return connection.message;
  const known = translate(key);
  return detail && connection.message ? `${known}\n${connection.message}` : known;
}
