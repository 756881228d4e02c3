// The page's code worker: fenced code is coloured here, away from the page's
// own thread, where a grammar's first compile (a second or more for the
// larger ones) or a long answer's hundreds of blocks would hold the window.

import { tokenizeCode } from './codeTokenizer';

interface Ask {
  id: number;
  lang: string;
  code: string;
}

self.onmessage = async (event: MessageEvent<Ask>) => {
  const { id, lang, code } = event.data;
  try {
    self.postMessage({ id, tokens: await tokenizeCode(lang, code) });
  } catch (err) {
    self.postMessage({ id, error: String(err) });
  }
};
