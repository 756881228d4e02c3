// The shell's own operations: native dialogs, opening web links, leaving the
// process, the window's close request and file drops, and the updater.

import { CLOSE_REQUESTED, DRAG_DROP, SESSION_BUS_CLOSED, type DragDropEvent } from '../bridge';
import type { Json } from '../json';
import { createChannel, listenEvent, shellOperation, type Unlisten } from './transport';

export type { DragDropEvent } from '../bridge';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

// The chosen path (or paths with `multiple`), or null when cancelled.
export const openDialog = (options: OpenDialogOptions = {}) => shellOperation<string | string[] | null>('dialog:open', { ...options });

export const saveDialog = (options: SaveDialogOptions = {}) => shellOperation<string | null>('dialog:save', { ...options });

// A yes/no question; true when the user pressed the confirming button ("Yes"
// unless `okLabel` names another).
export async function askDialog(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  const { okLabel, cancelLabel, ...rest } = options;
  const buttons =
    okLabel !== undefined || cancelLabel !== undefined ? { okLabel: okLabel ?? 'Yes', cancelLabel: cancelLabel ?? 'No' } : { buttons: 'YesNo' };
  const pressed = await shellOperation<string>('dialog:message', { message, ...rest, ...buttons });
  return pressed === (okLabel ?? 'Yes');
}

export const openUrl = (url: string) => shellOperation<null>('opener:open_url', { url });

export const exitProcess = () => shellOperation<null>('process:exit', { code: 0 });

export const restartProcess = () => shellOperation<null>('process:restart');

export const destroyWindow = () => shellOperation<null>('window:destroy');

// Takes the window's close request over: the window stays open until the
// handler calls `destroyWindow`.
export const onCloseRequested = (handler: () => void): Unlisten => listenEvent(CLOSE_REQUESTED, () => handler());

export const onSessionBusClosed = (handler: () => void): Unlisten => listenEvent(SESSION_BUS_CLOSED, () => handler());

export const onDragDrop = (handler: (event: DragDropEvent) => void): Unlisten => listenEvent<DragDropEvent>(DRAG_DROP, (e) => handler(e.payload));

// A release newer than the running program, as the shell's updater found it;
// `rid` names the shell's record of it until `closeResource`.
export interface UpdateCheckResult {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Json;
}

// Asks the update endpoint; null when there is no newer release for this machine.
export const checkForUpdate = (headers: Record<string, string> = {}) => shellOperation<UpdateCheckResult | null>('updater:check', { headers });

// Downloads and verifies the release; progress messages reach `onEvent`.
export function downloadAndInstallUpdate(rid: number, onEvent: (message: Json) => void): Promise<null> {
  return shellOperation<null>('updater:download_and_install', { rid, onEvent: createChannel(onEvent) });
}

export const closeResource = (rid: number) => shellOperation<null>('resources:close', { rid });
