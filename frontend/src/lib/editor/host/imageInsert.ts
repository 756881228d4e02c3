// Inserting an image into a note: a file inside the vault is linked where it
// is; any other file is first copied into the note's attachments folder.

import type { ImportConflictAction, ImportResult } from '../../api';
import { insideVault, relativeLink, stemOf } from './notePaths';
import { parentOf } from '../../vaultPath';

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'avif', 'bmp'];
export const DEFAULT_ATTACHMENTS_FOLDER = 'Anhänge';

export interface ImageImportApi {
  importExternalFile(sourceAbs: string, destParent: string, onConflict: ImportConflictAction): Promise<ImportResult>;
}

/**
 * The Markdown link for a picked image file, importing it when it lies
 * outside the vault; null when nothing was imported.
 */
export async function imageLink(
  picked: string,
  vaultRoot: string,
  notePath: string,
  attachmentsFolder: string | null,
  api: ImageImportApi,
): Promise<string | null> {
  let target = insideVault(vaultRoot, picked);
  if (target === null) {
    const folder = parentOf(notePath);
    const dest = [folder, attachmentsFolder || DEFAULT_ATTACHMENTS_FOLDER].filter(Boolean).join('/');
    const result = await api.importExternalFile(picked, dest, 'keepBoth');
    if (!result.importedPath) return null;
    target = result.importedPath;
  }
  return `![${stemOf(picked)}](${relativeLink(notePath, target)})`;
}
