// Runs an import of outside files for a view, asking about clashes with the
// conflict dialog. At most one question is open per run; `cancel` answers it
// with nothing (the view was left).

import { api } from '../../lib/api';
import { translate } from '../../lib/i18n';
import { fixedAction, importFiles, type ImportAnswer, type ImportCount } from '../../lib/projects/importFiles';
import { notifyText } from '../../lib/shell/notify';
import { showDialog } from '../../lib/ui';
import ImportConflictDialog from './ImportConflictDialog.svelte';

export interface ImportRunner {
  run: (sources: string[], target: string) => Promise<ImportCount>;
  cancel: () => void;
}

export function importRunner(variant: 'ProjectView' | 'PARAExplorerView', setting: () => string | null): ImportRunner {
  let pending: { close: () => void; answer: (a: ImportAnswer | null) => void } | null = null;

  const ask = (fileName: string, remainingCount: number) =>
    new Promise<ImportAnswer | null>((resolve) => {
      let done = false;
      const answer = (a: ImportAnswer | null) => {
        if (done) return;
        done = true;
        pending = null;
        resolve(a);
      };
      const close = showDialog(ImportConflictDialog, {
        fileName,
        remainingCount,
        onResolve: (action: ImportAnswer['action'], applyToAll: boolean) => answer({ action, applyToAll }),
        onCancel: () => answer(null),
        onClose: () => answer(null),
      });
      pending = { close, answer };
    });

  return {
    run: (sources, target) =>
      importFiles(
        {
          importFile: (s, t, a) => api.importExternalFile(s, t, a),
          ask,
          fixed: variant === 'ProjectView' ? fixedAction(setting()) : null,
          failed: (name, e, afterQuestion) => {
            console.error(`${variant}: importExternalFile${afterQuestion ? ' (post-dialog)' : ''} failed`, e);
            notifyText('error', translate('toast.importFailed', { name }));
          },
        },
        sources,
        target,
      ),
    cancel: () => {
      const p = pending;
      p?.answer(null);
      p?.close();
    },
  };
}
