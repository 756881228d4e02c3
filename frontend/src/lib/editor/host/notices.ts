// Feedback of the editor's actions. The toast stack reaches the page with
// the foundation's ui module; until then errors go to the log only.

export function showError(message: string): void {
  console.error(`[editor] ${message}`);
}

export function showSuccess(message: string): void {
  console.info(`[editor] ${message}`);
}
