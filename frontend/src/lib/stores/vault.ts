// Which vault is open.

import { writable } from 'svelte/store';
import { api, type OpenVaultResult } from '../api';
import { translate } from '../i18n';
import { errorText } from '../errorText';
import { markOnce } from '../startTrace';

export type VaultState =
  { status: 'idle' } | { status: 'loading' } | { status: 'open'; info: OpenVaultResult } | { status: 'error'; message: string };

function createVaultStore() {
  const { subscribe, set } = writable<VaultState>({ status: 'idle' });

  async function open(path: string) {
    set({ status: 'loading' });
    try {
      const info = await api.openVault(path);
      markOnce('nb:vault-open');
      set({ status: 'open', info });
    } catch (e) {
      set({ status: 'error', message: errorText(e) });
    }
  }

  return {
    subscribe,
    // Opens the folder the program was handed to open (given on the command
    // line, say), else the vault the program had open last, if any.
    async restore() {
      set({ status: 'loading' });
      // Both are asked at once, one round trip before the vault opens; the
      // last vault counts only when nothing was handed over.
      const pending = api.takePendingVault().catch(() => null);
      const last = api.getLastVault();
      // Its failure counts only when it is awaited below.
      last.catch(() => {});
      let path: string | null;
      try {
        path = (await pending) ?? (await last);
      } catch (e) {
        set({ status: 'error', message: errorText(e) });
        return;
      }
      if (path === null) set({ status: 'idle' });
      else await open(path);
    },
    // Opens a folder the user handed over.
    openFolder: open,
    // Asks for a folder; cancelling changes nothing.
    async pickAndOpen() {
      let path: string | null;
      try {
        path = await api.pickVaultDir(translate('empty.pickVaultTitle'));
      } catch (e) {
        set({ status: 'error', message: errorText(e) });
        return;
      }
      if (path !== null) await open(path);
    },
    close() {
      set({ status: 'idle' });
    },
  };
}

export const vaultStore = createVaultStore();
