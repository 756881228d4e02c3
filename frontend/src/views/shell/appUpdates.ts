// The app shell's update checks: silent ones at start and every day, a manual
// one from the menu, offered in the update dialog.

import { checkForUpdate, closeResource, downloadAndInstallUpdate, MENU_EVENTS, onMenuEvent, restartProcess, type Unlisten } from '../../lib/api';
import { translate } from '../../lib/i18n';
import { notifyKey } from '../../lib/shell/notify';
import { settingsStore } from '../../lib/stores';
import { createUpdateChecker, updateOffer } from '../../lib/updater';

// Starts the checks; the returned function stops them and the menu listener.
export function startAppUpdates(flush: () => Promise<unknown>): Unlisten {
  const checker = createUpdateChecker({
    check: checkForUpdate,
    downloadAndInstall: downloadAndInstallUpdate,
    close: closeResource,
    restart: restartProcess,
    prereleaseUpdates: () => settingsStore.current().prereleaseUpdates,
    offer: (offer) => updateOffer.show(offer),
    flush,
    toast: notifyKey,
    olderVersions: (count) => translate('updater.olderVersions', { count }),
  });
  const off = onMenuEvent(MENU_EVENTS.checkUpdates, () => void checker.checkForUpdates({ manual: true }));
  checker.startUpdateChecks();
  return () => {
    off();
    checker.stopUpdateChecks();
    updateOffer.resolve(false);
  };
}
