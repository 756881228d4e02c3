// What a move or rename could not settle, told after its reply: a stem that
// more than one note has (every link naming it was rewritten, whichever note
// it meant) and notes another program kept writing to (left unrewritten).

import type { RenameResult } from '../api/types';
import { notifyKey } from './notify';

export function noticeRenameResult(result: RenameResult): RenameResult {
  const ambiguous = result.ambiguousLinks ?? [];
  if (ambiguous.length > 0) {
    const first = ambiguous[0];
    notifyKey('info', 'renameNotice.ambiguous', {
      stem: first.linkText,
      n: first.candidates.length,
      notes: ambiguous.reduce((sum, a) => sum + a.appearsIn.length, 0),
    });
  }
  const left = result.notRewritten ?? [];
  if (left.length > 0) notifyKey('error', 'renameNotice.notRewritten', { n: left.length, first: left[0] });
  return result;
}
