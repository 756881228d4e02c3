// The chat panel's rules, apart from its view: which command and model serve a
// provider, what is sent for a message with attached documents, which messages
// form the history, and how errors and tool steps read.

import type { KiSettings } from '../api';
import type { KiChatMessage } from '../api/ki';
import type { AnswerFeed } from './answerFeed';

export interface PanelTool {
  name: string;
  detail: string;
  // Why the program did not carry the call out, when it refused it.
  refused?: string;
}

export interface PanelMessage {
  role: 'user' | 'assistant';
  content: string;
  sentContent?: string;
  images?: string[];
  imageNames?: string[];
  docNames?: string[];
  streaming?: boolean;
  // The request failed: the text shown below what arrived before it, and the
  // provider's own message behind it.
  error?: string;
  errorDetail?: string;
  // A cloud model refused the conversation for the private text it holds.
  privateRefusal?: boolean;
  // The user stopped the answer, or left the conversation while it came.
  stopped?: boolean;
  // When the request's last event arrived (or it was sent), in ms.
  lastEventAt?: number;
  thinking?: string;
  tools?: PanelTool[];
  // The pieces of an answer that is streaming.
  feed?: AnswerFeed;
}

export interface PendingImage {
  name: string;
  dataUrl: string;
  // Taken from a private note's place: the conversation holds private text once sent.
  private?: boolean;
}

export interface PendingDocument {
  name: string;
  text: string;
  truncated: boolean;
  private?: boolean;
}

export interface Turn {
  role: 'user' | 'assistant';
  content: string;
}

type ModelSettings = Pick<KiSettings, 'anthropicModel' | 'openaiModel' | 'ollamaModel'>;

// The model named in a request; providers that choose their own get "".
export function modelFor(provider: string, ki: ModelSettings): string {
  switch (provider) {
    case 'anthropic':
      return ki.anthropicModel || 'claude-sonnet-4-5';
    case 'openai':
      return ki.openaiModel || 'gpt-4o';
    case 'ollama':
      return ki.ollamaModel || 'llama3.2';
    default:
      return '';
  }
}

// How the meta line, the model button and the status bar name a provider.
// The local engine's label is a dictionary text, passed in.
export function providerLabel(provider: string, ki: Pick<KiSettings, 'ollamaModel'>, localLabel: string): string {
  switch (provider) {
    case 'claude-code':
      return 'Claude Code';
    case 'anthropic':
      return 'Claude';
    case 'openai':
      return 'GPT';
    case 'apple-intelligence':
      return 'Apple Intelligence';
    case 'ollama':
      return ki.ollamaModel || 'Ollama';
    case 'local-ai':
      return localLabel;
    default:
      return provider;
  }
}

const PLAIN_CHAT = new Set(['openai', 'apple-intelligence', 'ollama']);

// Whether a provider is served by the agent with tools (else the plain chat).
export function usesAgent(provider: string): boolean {
  return !PLAIN_CHAT.has(provider);
}

// The block a document adds to the sent text. Its wording is what the model
// is told, the same in every language of the page.
export function documentBlock(doc: PendingDocument): string {
  return `[Anhang „${doc.name}"${doc.truncated ? ', gekürzt' : ''}]\n<<<\n${doc.text}\n>>>`;
}

export function sentText(typed: string, docs: PendingDocument[]): string {
  if (docs.length === 0) return typed;
  return [typed, ...docs.map(documentBlock)].filter((part) => part !== '').join('\n\n');
}

function requestMessage(m: PanelMessage): KiChatMessage {
  const msg: KiChatMessage & { images?: string[] } = { role: m.role, content: m.sentContent ?? m.content };
  if (m.images && m.images.length > 0) msg.images = m.images;
  return msg;
}

// Whether an answer holds text the user saw: what arrived before a stop or an
// error counts, an answer without any text does not.
const hasText = (m: PanelMessage) => m.content.trim() !== '';

// The history sent with a request: every user message and every finished
// answer with text (an error's text or an empty stopped answer is never sent).
export function historyFor(messages: PanelMessage[]): KiChatMessage[] {
  return messages.filter((m) => !m.streaming && (m.role === 'user' || hasText(m))).map(requestMessage);
}

// The turns worth storing: finished and not blank.
export function turnsOf(messages: PanelMessage[]): Turn[] {
  return messages.filter((m) => !m.streaming && hasText(m)).map((m) => ({ role: m.role, content: m.content }));
}

const KNOWN_ERRORS = new Set([
  'no_key',
  'invalid_key',
  'rate_limit',
  'privacy_blocked',
  'unavailable',
  'http',
  'network',
  'truncated',
  'keychain',
  'parse',
  'daily_limit',
  'stalled',
  'overloaded',
]);

// The dictionary key of an error code's text, or null when the event's own
// message is shown.
export function errorKey(code: string): string | null {
  return KNOWN_ERRORS.has(code) ? `ki.error.${code}` : null;
}

// The provider's own message behind an error's text, when it says more.
export function errorDetail(code: string, message: string): string | undefined {
  return errorKey(code) && message.trim() !== '' ? message : undefined;
}

// What the pencil can do with a provider: only the command-line agent edits
// notes; the other agents only read them, and the plain chats never see them.
export type PencilRole = 'edits' | 'reads' | 'none';
export function pencilRole(provider: string): PencilRole {
  if (provider === 'claude-code') return 'edits';
  return usesAgent(provider) ? 'reads' : 'none';
}

// Whole seconds from `since` to `now`.
export function secondsSince(since: number, now: number): number {
  return Math.max(0, Math.floor((now - since) / 1000));
}

// The dictionary key and value of a tool step's label, or null when the tool's
// name is shown as it is.
export function toolLabelKey(name: string): string | null {
  switch (name) {
    case 'read_note':
      return 'ki.tool.readNote';
    case 'search_notes':
      return 'ki.tool.searchNotes';
    case 'list_notes':
      return 'ki.tool.listNotes';
    default:
      return null;
  }
}

// The question as a history entry names it.
export function questionSummary(typed: string): string {
  return typed.length > 40 ? `${typed.slice(0, 40)}…` : typed;
}

// The index of the last user message, skipping assistant messages at the end.
export function lastUserIndex(messages: PanelMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') return i;
  return -1;
}

const DOCUMENT_EXTENSIONS = ['pdf', 'doc', 'docx', 'rtf', 'odt', 'txt', 'md', 'csv', 'json', 'html'];
const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif'];

// The file types the attach dialog offers; images only for the local engine.
export function attachExtensions(provider: string): string[] {
  return provider === 'local-ai' ? [...IMAGE_EXTENSIONS, ...DOCUMENT_EXTENSIONS] : DOCUMENT_EXTENSIONS;
}

export function isImageFile(path: string): boolean {
  const dot = path.lastIndexOf('.');
  return dot > path.lastIndexOf('/') && IMAGE_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
