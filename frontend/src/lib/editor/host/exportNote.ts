// Exporting a note through the native save dialog.

import type { ExportFormat } from '../../api';
import { errorText } from '../../errorText';
import { noteTitle } from '../../vaultPath';

export interface ExportApi {
  saveDialog(options: { defaultPath?: string; filters?: Array<{ name: string; extensions: string[] }> }): Promise<string | null>;
  exportDocument(content: string, title: string, format: ExportFormat, destPath: string, locale: string): Promise<null>;
}

// A failure carries the back end's reason, for the notice.
export type ExportOutcome = { kind: 'cancelled' } | { kind: 'done'; name: string } | { kind: 'failed'; reason: string };

const FILTERS: Record<ExportFormat, { name: string; extensions: string[] }> = {
  pdf: { name: 'PDF', extensions: ['pdf'] },
  docx: { name: 'Word', extensions: ['docx'] },
};

export async function exportNote(path: string, content: string, format: ExportFormat, locale: string | null, api: ExportApi): Promise<ExportOutcome> {
  const title = noteTitle(path);
  let dest: string | null;
  try {
    dest = await api.saveDialog({ defaultPath: `${title || 'Export'}.${format}`, filters: [FILTERS[format]] });
  } catch (e) {
    console.error('exportMarkdown: save dialog failed', e);
    return { kind: 'failed', reason: errorText(e) };
  }
  if (!dest) return { kind: 'cancelled' };
  try {
    await api.exportDocument(content, title, format, dest, locale || 'de');
  } catch (e) {
    console.error('exportMarkdown: export_document failed', e);
    return { kind: 'failed', reason: errorText(e) };
  }
  return { kind: 'done', name: dest.slice(dest.lastIndexOf('/') + 1) };
}
