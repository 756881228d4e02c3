// Open tabs and note buffers follow a moved or renamed folder or note.

import { bufferStore, tabStore } from '../shell/session';

export function followMove(from: string, to: string): void {
  tabStore.rewriteProjectFolder(from, to);
  bufferStore.retargetUnder(from, to);
}
