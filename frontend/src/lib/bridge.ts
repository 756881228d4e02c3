// The page's end of the shell bridge, installed as `window.nbBridge`.
//
// Calls go to the shell as JSON text through the script-message handler "nb",
// whose promise resolves with the reply envelope as JSON text:
//   {"ok":true,"value":…} or {"ok":false,"error":…}.
// A large reply comes in parts the page asks for one at a time (joinParts).
// The shell pushes events and channel messages by calling
// `window.__nbBridgeReceive(text)`. All JSON crossing the bridge goes through
// the lossless parser, so 64-bit integers arrive exact.

import { parse, stringify, type Json } from './json';
import { markOnce, recordCall, tracing } from './startTrace';

// The message handler the shell registers; its promise resolves with the envelope text.
interface Transport {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { nb?: Transport } };
    nbBridge?: Bridge;
    __nbBridgeReceive?: (text: string) => void;
  }
}

export type Handler = (payload: Json) => void;
export type Unlisten = () => void;

// The event the shell sends when the user asks to close the window. A listener
// that takes it over must call the shell operation "window:destroy" itself;
// without a listener the bridge lets the window close at once.
export const CLOSE_REQUESTED = 'window:close-requested';

// The menu's Quit, which the shell also sends for SIGTERM, SIGINT and SIGHUP.
// A listener saves and then ends the program itself; without one the bridge
// ends it at once.
export const QUIT_REQUESTED = 'menu://quit';

// The session's bus has gone: the page saves what it holds, as for quitting,
// and goes on working.
export const SESSION_BUS_CLOSED = 'session:bus-closed';

// Files dragged onto the window from another program. "enter" and "drop" carry
// the absolute paths of the dragged files; positions are in page pixels.
export const DRAG_DROP = 'window:drag-drop';
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };

// A channel for a streamed reply: messages reach the handler in the order of
// their index, whatever order the shell delivers them in. A channel belongs to
// the page load that made it: ids start at 1 again after a reload, so the
// shell echoes the load with every message and messages of another load are
// dropped.
export class Channel {
  readonly id: number;
  private next = 0;
  private early = new Map<number, Json>();
  private end: number | null = null;
  private onClose: (() => void) | null = null;

  constructor(
    private handler: (message: Json) => void,
    readonly load: string,
  ) {
    this.id = nextChannelId++;
  }

  // Registers the channel with the bridge (done by `Bridge.channel`).
  attach(onClose: () => void) {
    this.onClose = onClose;
  }

  // How a channel travels inside command arguments.
  toJSON() {
    return { __nbChannel: this.id, load: this.load };
  }

  deliver(index: number, message: Json) {
    if (index < this.next) return;
    if (index !== this.next) {
      this.early.set(index, message);
      return;
    }
    this.handler(message);
    this.next++;
    while (this.early.has(this.next)) {
      const m = this.early.get(this.next)!;
      this.early.delete(this.next);
      this.handler(m);
      this.next++;
    }
    this.closeIfDone();
  }

  finish(endIndex: number) {
    this.end = endIndex;
    this.closeIfDone();
  }

  private closeIfDone() {
    if (this.end !== null && this.next >= this.end) {
      this.onClose?.();
      this.onClose = null;
    }
  }
}

let nextChannelId = 1;

// An identifier of this page load, unguessable to a page loaded later.
function newPageLoad(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// One path segment with every byte but A–Z a–z 0–9 "-._~" as %XX.
function encodePathSegment(segment: string): string {
  return encodeURIComponent(segment).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

export class Bridge {
  private listeners = new Map<string, Set<Handler>>();
  private channels = new Map<number, Channel>();

  constructor(
    private transport: () => Transport | undefined,
    readonly load: string = newPageLoad(),
  ) {}

  // Calls a back-end command; resolves with its value, rejects with its error.
  invoke<T = Json>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.send({ kind: 'invoke', cmd, args }) as Promise<T>;
  }

  // Calls a shell operation (dialogs, opener, process, window). Operations the
  // shell does not grant the page reject with an error naming the operation.
  shell<T = Json>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.send({ kind: 'shell', op, args }) as Promise<T>;
  }

  // The URL under which the asset protocol serves the local file at `path`
  // (absolute); it loads only when the path lies inside the asset scope. Only
  // A–Z a–z 0–9 "-._~" stay as they are in its path, so the URL is safe
  // inside HTML attributes and CSS url("…") alike.
  assetUrl(path: string): string {
    return 'asset://localhost' + path.split('/').map(encodePathSegment).join('/');
  }

  // Subscribes to a back-end event; returns the function that unsubscribes.
  listen(event: string, handler: Handler): Unlisten {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    return () => {
      const s = this.listeners.get(event);
      s?.delete(handler);
      if (s && s.size === 0) this.listeners.delete(event);
    };
  }

  // Creates a channel whose messages are handed to `handler` in order.
  channel(handler: (message: Json) => void): Channel {
    const ch = new Channel(handler, this.load);
    this.channels.set(ch.id, ch);
    ch.attach(() => this.channels.delete(ch.id));
    return ch;
  }

  // Entry point for the shell's pushes (events and channel messages).
  receive(text: string) {
    let msg: Json;
    try {
      msg = parse(text);
    } catch (e) {
      console.error('[bridge] malformed message from the shell', e);
      return;
    }
    if (msg === null || typeof msg !== 'object' || Array.isArray(msg)) return;
    if (msg.kind === 'event' && typeof msg.event === 'string') {
      this.dispatchEvent(msg.event, msg.payload ?? null);
    } else if (msg.kind === 'channel') {
      if (msg.load !== this.load) return;
      const ch = this.channels.get(Number(msg.id));
      if (!ch) return;
      if (msg.end !== undefined) ch.finish(Number(msg.end));
      else ch.deliver(Number(msg.index), msg.message ?? null);
    }
  }

  private dispatchEvent(event: string, payload: Json) {
    const set = this.listeners.get(event);
    if (!set || set.size === 0) {
      if (event === CLOSE_REQUESTED) void this.shell('window:destroy').catch(() => {});
      if (event === QUIT_REQUESTED) void this.shell('process:exit', { code: 0 }).catch(() => {});
      return;
    }
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`[bridge] listener of ${event} failed`, e);
      }
    }
  }

  private async send(message: Record<string, unknown>): Promise<Json> {
    const t = this.transport();
    if (!t) throw 'the shell bridge is not available';
    const label = String(message.cmd ?? message.op);
    const envelope = await this.exchange(t, message, label);
    if (envelope.parts !== undefined) await this.joinParts(t, envelope, label);
    if (envelope.ok === true) return envelope.value ?? null;
    throw envelope.error ?? null;
  }

  // One message to the shell and the envelope of its reply.
  private async exchange(t: Transport, message: Record<string, unknown>, label: string): Promise<{ [key: string]: Json }> {
    const start = tracing ? performance.now() : 0;
    const replyText = await t.postMessage(stringify(message));
    if (typeof replyText !== 'string') throw 'malformed reply from the shell';
    const replied = tracing ? performance.now() : 0;
    const envelope = parse(replyText);
    if (tracing) {
      markOnce('nb:first-reply');
      recordCall({ cmd: label, start, waitMs: replied - start, parseMs: performance.now() - replied, replyChars: replyText.length });
    }
    if (envelope === null || typeof envelope !== 'object' || Array.isArray(envelope)) {
      throw 'malformed reply from the shell';
    }
    return envelope;
  }

  // A large reply comes in parts (src/app/reply_parts.hpp): the head names
  // the array that the further parts continue. The parts are asked for one
  // at a time, the next once the one before is parsed: replies that arrive
  // together are taken one after another with no frame drawn between them,
  // so each part's wait lets the page draw, and only one part's text is held.
  private async joinParts(t: Transport, envelope: { [key: string]: Json }, label: string) {
    const parts = envelope.parts;
    delete envelope.parts;
    if (parts === null || typeof parts !== 'object' || Array.isArray(parts) || !Array.isArray(parts.path)) {
      throw 'malformed reply from the shell';
    }
    let target: Json = envelope;
    for (const name of parts.path) {
      if (target === null || typeof target !== 'object' || (typeof name !== 'string' && typeof name !== 'number')) break;
      target = (target as Record<string, Json>)[name] ?? null;
    }
    const count = Number(parts.count);
    if (!Array.isArray(target) || !Number.isSafeInteger(count)) throw 'malformed reply from the shell';
    for (let index = 1; index <= count; index++) {
      const part = await this.exchange(t, { kind: 'part', id: parts.id, index }, `${label} (part)`);
      if (part.ok !== true) throw part.error ?? null;
      if (!Array.isArray(part.value)) throw 'malformed reply from the shell';
      for (const element of part.value) target.push(element);
    }
    // What the caller does with the joined value (the vault tree is built and
    // drawn) runs in a task of its own, not after the last part's parse.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

// Installs the bridge on `window` once and returns it.
export function installBridge(): Bridge {
  if (window.nbBridge) return window.nbBridge;
  const bridge = new Bridge(() => window.webkit?.messageHandlers?.nb);
  window.nbBridge = bridge;
  window.__nbBridgeReceive = (text: string) => bridge.receive(text);
  return bridge;
}
