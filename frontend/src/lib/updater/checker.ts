// Update checks: silent at start and every 24 hours, manual from the menu. An
// update is offered with its notes; Install downloads it through the shell,
// saves every note and restarts.

import { errorText } from '../errorText';
import type { Json } from '../json';
import { buildUpdateNotes } from './notes';
import type { UpdateOffer } from './offer';

export const UPDATE_INTERVAL_MS = 86_400_000;

export interface AvailableUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  body?: string | null;
}

export interface UpdateCheckerDeps {
  check(headers: Record<string, string>): Promise<AvailableUpdate | null>;
  downloadAndInstall(rid: number, onEvent: (message: Json) => void): Promise<unknown>;
  close(rid: number): Promise<unknown>;
  restart(): Promise<unknown>;
  prereleaseUpdates(): boolean;
  offer(offer: UpdateOffer): Promise<boolean>;
  // Saves every dirty note and clears the journal of clean ones.
  flush(): Promise<unknown>;
  toast(kind: 'info' | 'success' | 'error', key: string, values?: Record<string, string | number>): void;
  olderVersions(count: number): string;
  log?: Pick<Console, 'warn' | 'error'>;
}

export function createUpdateChecker(deps: UpdateCheckerDeps) {
  const log = deps.log ?? console;
  let running = false;
  let interval: ReturnType<typeof setInterval> | null = null;

  async function checkForUpdates({ manual }: { manual: boolean }): Promise<void> {
    if (running) return;
    running = true;
    let installing = false;
    try {
      if (manual) deps.toast('info', 'updater.checking');
      const headers: Record<string, string> = deps.prereleaseUpdates() ? { 'X-Update-Channel': 'prerelease' } : {};
      const update = await deps.check(headers);
      if (!update) {
        if (manual) deps.toast('success', 'updater.upToDate');
        return;
      }
      const notes = buildUpdateNotes(update.body ?? '', update.currentVersion, deps.olderVersions);
      const install = await deps.offer({ version: update.version, current: update.currentVersion, notes });
      if (!install) {
        await deps.close(update.rid).catch(() => {});
        return;
      }
      installing = true;
      deps.toast('info', 'updater.downloading');
      await deps.downloadAndInstall(update.rid, () => {});
      deps.toast('success', 'updater.installing');
      await deps.flush().catch((e) => log.error('[updater] flush before relaunch failed', e));
      await deps.restart();
    } catch (e) {
      if (manual || installing) deps.toast('error', 'updater.failed', { error: errorText(e) });
      else log.warn('[updater] silent check failed', e);
    } finally {
      running = false;
    }
  }

  return {
    checkForUpdates,
    startUpdateChecks() {
      void checkForUpdates({ manual: false });
      if (interval === null) interval = setInterval(() => void checkForUpdates({ manual: false }), UPDATE_INTERVAL_MS);
    },
    stopUpdateChecks() {
      if (interval !== null) clearInterval(interval);
      interval = null;
    },
  };
}
