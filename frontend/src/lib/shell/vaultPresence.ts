// Whether the open vault's folder is still the one at its path. A folder
// moved away or a drive unmounted under the program shows no error by
// itself, so the back end is asked every few seconds.

export const PRESENCE_CHECK_MS = 3000;

export interface PresenceApi {
  // false once the folder is no longer at its path; null with no vault open.
  vaultAtPath(): Promise<boolean | null>;
}

// Calls `changed` with true when the folder went away and with false when it
// is back; a failed check changes nothing. Answers the stop function.
export function watchVaultPresence(api: PresenceApi, changed: (gone: boolean) => void, ms = PRESENCE_CHECK_MS): () => void {
  let gone = false;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const check = async () => {
    try {
      const now = (await api.vaultAtPath()) === false;
      if (!stopped && now !== gone) {
        gone = now;
        changed(gone);
      }
    } catch {
      // Asked again at the next turn.
    }
    if (!stopped) timer = setTimeout(check, ms);
  };
  timer = setTimeout(check, ms);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
