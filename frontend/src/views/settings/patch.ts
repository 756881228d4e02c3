// Every control of the settings sends exactly its one patch. The store shows
// the new value at once; when the save fails it puts the stored value back,
// so the control shows it again, and the failure is reported here.

import { translate } from '../../lib/i18n';
import { settingsStore } from '../../lib/stores';
import { errorText } from '../../lib/errorText';
import { toastStore } from '../../lib/ui';

export function patchSettings(patch: Record<string, unknown>): void {
  settingsStore.update(patch).catch((e) => {
    console.warn('SettingsDialog: updateSettings failed', e);
    toastStore.push('error', translate('toast.settingSaveFailed', { error: errorText(e) }));
  });
}
