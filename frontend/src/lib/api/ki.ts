// `kiClient`: the assistant's commands. An answer streams over a channel of its
// own; each message is a `KiStreamEvent` handed to the caller's handler for its
// `type`. These commands reject with a `KiErrorDto` rather than a string.

import type { Json } from '../json';
import { createChannel, invoke } from './transport';
import type { KiErrorDto } from './types';

export interface KiStreamHandlers {
  onToken?: (text: string) => void;
  onThinking?: (text: string) => void;
  onTool?: (name: string, detail: string) => void;
  // The program did not carry out the last tool call of that name and detail.
  onToolRefused?: (name: string, detail: string, reason: string) => void;
  // Text of a private note entered the conversation (a tool read it).
  onPrivate?: () => void;
  onDone?: (text: string) => void;
  onError?: (code: string, message: string) => void;
}

export interface KiChatMessage {
  role: string;
  content: Json;
}

export interface KiRequest {
  provider?: string | null;
  model?: string | null;
  messages: KiChatMessage[];
  maxTokens?: number | null;
  notePath?: string | null;
  thinking?: boolean | null;
  // The conversation holds text of a private note: no cloud model gets it.
  private?: boolean | null;
}

export interface KiAgentRequest extends KiRequest {
  allowEdit?: boolean | null;
  webSearch?: boolean | null;
}

export type KiConnectionCheck = { ok: true } | { ok: false; error: KiErrorDto | Json };

// Hands one channel message to the handler of its type; unknown types and
// types without a handler are skipped.
export function dispatchKiEvent(event: Json, handlers: KiStreamHandlers): void {
  if (event === null || typeof event !== 'object' || Array.isArray(event)) return;
  const text = (key: string) => String(event[key] ?? '');
  switch (event.type) {
    case 'token':
      handlers.onToken?.(text('text'));
      break;
    case 'thinking':
      handlers.onThinking?.(text('text'));
      break;
    case 'tool':
      handlers.onTool?.(text('name'), text('detail'));
      break;
    case 'tool_refused':
      handlers.onToolRefused?.(text('name'), text('detail'), text('reason'));
      break;
    case 'private':
      handlers.onPrivate?.();
      break;
    case 'done':
      handlers.onDone?.(text('text'));
      break;
    case 'error':
      handlers.onError?.(text('code'), text('message'));
      break;
  }
}

const orNull = <V>(v: V | undefined): V | null => (v === undefined ? null : v);

function baseArgs(request: KiRequest) {
  return {
    provider: orNull(request.provider),
    model: orNull(request.model),
    messages: request.messages,
    maxTokens: orNull(request.maxTokens),
    notePath: orNull(request.notePath),
    thinking: orNull(request.thinking),
    private: orNull(request.private),
  };
}

export const kiClient = {
  sendMessage: (request: KiRequest, handlers: KiStreamHandlers = {}) =>
    invoke<null>('ki_send_message', {
      ...baseArgs(request),
      onEvent: createChannel((m) => dispatchKiEvent(m, handlers)),
    }),
  agentMessage: (request: KiAgentRequest, handlers: KiStreamHandlers = {}) =>
    invoke<null>('ki_agent_message', {
      ...baseArgs(request),
      allowEdit: orNull(request.allowEdit),
      webSearch: orNull(request.webSearch),
      onEvent: createChannel((m) => dispatchKiEvent(m, handlers)),
    }),
  cancel: () => invoke<null>('ki_cancel'),
  ccEngineAvailable: () => invoke<boolean>('ki_cc_engine_available'),
  // Never rejects: a failed check is an answer of its own.
  checkConnection: (provider: string, model: string): Promise<KiConnectionCheck> =>
    invoke<null>('ki_check_connection', { provider, model }).then(
      () => ({ ok: true }),
      (error: Json) => ({ ok: false, error }),
    ),
  storeKey: (provider: string, key: string) => invoke<null>('ki_store_key', { provider, key }),
  hasKey: (provider: string) => invoke<boolean>('ki_has_key', { provider }),
  deleteKey: (provider: string) => invoke<null>('ki_delete_key', { provider }),
  appleAvailable: () => invoke<boolean>('ki_apple_available'),
  dictionaryWords: () => invoke<string[]>('ki_dictionary_words'),
  dictionaryAdd: (word: string) => invoke<null>('ki_dictionary_add', { word }),
  // Whether an attachment the user chose holds text of a private note.
  attachmentPrivate: (path: string) => invoke<boolean>('ki_attachment_private', { path }),
};

export type KiClient = typeof kiClient;
