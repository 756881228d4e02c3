// Feedback of the editor's actions, through the page's toast stack.

import { toastStore } from '../../ui';

export function showError(message: string): void {
  toastStore.push('error', message);
}

export function showSuccess(message: string): void {
  toastStore.push('success', message);
}
