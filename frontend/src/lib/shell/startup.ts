// The start of a vault in the app shell: the migration offer, the boot that
// fills the stores and the tabs, the rescan, the vault switch and the flush
// that runs before the window closes.

import { errorText } from '../errorText';

export const SHUTDOWN_FLUSH_MS = 4000;
export const BOOT_OVERLAY_DELAY_MS = 350;

export interface LegacyDetectionLike {
  eligible: boolean;
  userDismissed: boolean;
}

export interface ScanResultLike {
  files: number;
  tasks: number;
  elapsedMs: number;
}

export interface StartupDeps {
  api: {
    detectLegacyLayout(): Promise<LegacyDetectionLike>;
    seedParaLayout(): Promise<string[]>;
    scanVault(): Promise<ScanResultLike>;
    journalListPending(): Promise<unknown[]>;
  };
  refreshSettings(): Promise<unknown>;
  // The pinned tabs, active index and last view of the refreshed settings.
  tabSettings(): { pinnedTabs: unknown; activeTabIndex: unknown; lastActiveView: unknown };
  initTabs(pinnedTabs: unknown, activeTabIndex: unknown, lastActiveView: unknown): Promise<unknown>;
  refreshTree(): Promise<unknown>;
  refreshCounters(): Promise<unknown>;
  // Resolves once the active view has drawn its first content (and the page
  // has painted it); the start's slower steps wait for it.
  firstViewShown(): Promise<unknown>;
  // The index has caught up with the folder: the rescan of the start has run.
  markSynced(): void;
  // Context metadata, area metadata and task order.
  refreshMetadata(): Array<Promise<unknown>>;
  showMigration(detection: LegacyDetectionLike, onClosed: () => void): void;
  setBannerDetection(detection: LegacyDetectionLike | null): void;
  offerRecovery(entries: unknown[]): void;
  // Looks for vault-wide operations the program did not finish and offers them.
  checkOperations?(): Promise<unknown>;
  toastSuccess(key: string, params: Record<string, string | number>): void;
  toastError(key: string, params: Record<string, string | number>): void;
  log?: Pick<Console, 'info' | 'warn' | 'error'>;
}

export interface ScanState {
  scanning: boolean;
  lastError: string | null;
  lastScan: ScanResultLike | null;
}

export function createStartup(deps: StartupDeps) {
  const log = deps.log ?? console;
  const scan: ScanState = { scanning: false, lastError: null, lastScan: null };
  let detection: LegacyDetectionLike | null = null;

  async function rescan(opts: { refreshTree?: boolean; successToast?: boolean } = {}) {
    const refreshTree = opts.refreshTree ?? true;
    const successToast = opts.successToast ?? true;
    scan.scanning = true;
    scan.lastError = null;
    try {
      const reply = await deps.api.scanVault();
      scan.lastScan = reply;
      await Promise.all(refreshTree ? [deps.refreshTree(), deps.refreshCounters()] : [deps.refreshCounters()]);
      if (successToast) {
        deps.toastSuccess('toast.scanComplete', { files: reply.files, tasks: reply.tasks, ms: reply.elapsedMs });
      }
    } catch (e) {
      scan.lastError = errorText(e);
      deps.toastError('toast.scanFailed', { error: scan.lastError });
    } finally {
      scan.scanning = false;
    }
  }

  async function boot(seed: boolean) {
    // A failed settings read leaves the store in its error state, whose
    // defaults the tabs then start from.
    await deps.refreshSettings().catch((e) => log.warn('settings refresh failed', e));
    const s = deps.tabSettings();
    await deps.initTabs(s.pinnedTabs, s.activeTabIndex, s.lastActiveView);
    // The index still holds the tasks of the last run: the active view and
    // the counters are drawn from it first, and the seed, the tree and the
    // rescan follow the first paint, so none of them stands before Today.
    await deps.firstViewShown();
    const counters = deps.refreshCounters();
    if (seed) {
      try {
        const created = await deps.api.seedParaLayout();
        if (created.length > 0) log.info('PARA seed created: ' + created.join(', '));
      } catch (e) {
        log.warn('PARA seed failed', e);
      }
    }
    await Promise.allSettled([counters, deps.refreshTree(), ...deps.refreshMetadata()]);
    await rescan({ refreshTree: false, successToast: false }).catch(() => {});
    deps.markSynced();
    try {
      deps.setBannerDetection(await deps.api.detectLegacyLayout());
    } catch {
      // The banner then stays hidden.
    }
    let entries: unknown[] = [];
    try {
      entries = await deps.api.journalListPending();
    } catch {
      entries = [];
    }
    if (entries.length > 0) deps.offerRecovery(entries);
  }

  // Runs the migration offer or the boot; resolves when the boot has run or
  // the migration dialog is showing (the boot then follows its closing).
  async function start() {
    // An operation cut short is offered before anything else reads the vault.
    await deps.checkOperations?.().catch(() => {});
    let failed = false;
    try {
      detection = await deps.api.detectLegacyLayout();
    } catch (e) {
      log.warn('legacy detection failed', e);
      detection = null;
      failed = true;
    }
    if (detection && detection.eligible && !detection.userDismissed) {
      const d = detection;
      deps.showMigration(d, () => void boot(true));
      await deps.refreshTree().catch(() => {});
      return;
    }
    await boot(!failed);
  }

  return {
    scan,
    get detection() {
      return detection;
    },
    start,
    boot,
    rescan,
    forget() {
      detection = null;
      scan.lastScan = null;
      scan.lastError = null;
    },
  };
}

// Saves what can be saved before the window goes, never longer than 4 s.
export async function shutdownFlush(flush: () => Promise<unknown>, log: Pick<Console, 'error'> = console, ms = SHUTDOWN_FLUSH_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  try {
    await Promise.race([flush(), limit]);
  } catch (e) {
    log.error('[shell] flush on close failed', e);
  } finally {
    clearTimeout(timer);
  }
}
