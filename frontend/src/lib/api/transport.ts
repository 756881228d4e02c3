// The one road to the shell: commands, shell operations, back-end events and
// reply channels all go through the bridge installed on `window`. Tests install
// a fake bridge there (see lib/testing/fakeBridge.ts) before the page calls.

import { installBridge, type Bridge, type Channel, type Unlisten } from '../bridge';
import type { Json } from '../json';

export type { Unlisten } from '../bridge';

function bridge(): Bridge {
  return window.nbBridge ?? installBridge();
}

// The shell's invoke: the reply of the command, or a rejection with the error
// value the command returned.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

// Every method of `api` calls its command through here. Nothing is wrapped, so
// callers see the back end's own error value.
export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

// A shell operation such as "dialog:open"; the shell refuses those the page is
// not granted.
export function shellOperation<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().shell<T>(op, args);
}

// A channel for one streamed reply; its messages reach `handler` in order.
export function createChannel(handler: (message: Json) => void): Channel {
  return bridge().channel(handler);
}

// Subscribes to a back-end event; the handler receives {payload}.
export function listenEvent<T = Json>(name: string, handler: (event: { payload: T }) => void): Unlisten {
  return bridge().listen(name, (payload) => handler({ payload: payload as T }));
}

// The asset-protocol URL of an absolute local path.
export function assetUrl(path: string): string {
  return bridge().assetUrl(path);
}
