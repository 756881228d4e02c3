// Every control of the settings sends exactly its one patch. The store changes
// its own copy first, so a failed save is not reported here.

import { settingsStore } from '../../lib/stores';

export function patchSettings(patch: Record<string, unknown>): void {
  settingsStore.update(patch).catch((e) => console.warn('SettingsDialog: updateSettings failed', e));
}
