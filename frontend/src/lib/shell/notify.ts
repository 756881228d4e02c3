// Feedback of the working page, translated here and handed to the toast stack.

import { translate, type MessageValues } from '../i18n';

export type ToastKind = 'success' | 'info' | 'error';

export interface ToastAction {
  label: string;
  run: () => void;
}

type Sink = (kind: ToastKind, text: string, options?: { durationMs?: number; action?: ToastAction }) => void;

let sink: Sink = (kind, text) => (kind === 'error' ? console.error : console.info)(`[toast] ${text}`);

export function setToastSink(next: Sink): void {
  sink = next;
}

// A dictionary text as a toast.
export function notifyKey(kind: ToastKind, key: string, values?: MessageValues): void {
  sink(kind, translate(key, values));
}

// A text that is already readable (an error message of the back end).
export function notifyText(kind: ToastKind, text: string, options?: { durationMs?: number; action?: ToastAction }): void {
  sink(kind, text, options);
}
