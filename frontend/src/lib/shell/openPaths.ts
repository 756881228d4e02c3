import { errorText } from '../errorText';
// Files the system hands over (opened with the program, or dropped on its
// icon): notes of the vault open in a tab, anything else is offered for import.

export interface OpenPathDeps {
  vaultOpen: () => boolean;
  api: { resolveVaultPath(path: string): Promise<{ inside: boolean; rel: string | null }> };
  openInEditorTab: (rel: string) => void;
  offerImport: (absPath: string) => void;
  toastKey: (key: string) => void;
  toastText: (text: string) => void;
  log?: Pick<Console, 'error'>;
}

export async function processOpenPath(deps: OpenPathDeps, path: string): Promise<void> {
  if (!deps.vaultOpen()) {
    deps.toastKey('openImport.noVault');
    return;
  }
  try {
    const r = await deps.api.resolveVaultPath(path);
    // The vault root itself (the folder the program was started in) is the
    // open vault: there is nothing to open or import.
    if (r.inside) {
      if (r.rel) deps.openInEditorTab(r.rel);
      return;
    }
    deps.offerImport(path);
  } catch (e) {
    (deps.log ?? console).error('processOpenPath failed', e);
    deps.toastText(errorText(e));
  }
}
