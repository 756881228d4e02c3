// Fenced-code highlighting: the colours of each block, asked for once and
// kept. They are made in the page's code worker; a page without one (or whose
// worker failed) makes them on its own thread.

import { knownLanguage, tokenizeCode, type CodeToken } from './codeTokenizer';

export type { CodeToken } from './codeTokenizer';

const aliases: Record<string, string> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  md: 'markdown',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  py: 'python',
  yml: 'yaml',
  rs: 'rust',
};

/** Maps a fence's info string to a known grammar key, or null. */
export function codeLanguage(info: string): string | null {
  const key = info.trim().toLowerCase();
  const lang = aliases[key] ?? key;
  return knownLanguage(lang) ? lang : null;
}

interface Reply {
  id: number;
  tokens?: CodeToken[];
  error?: string;
}

interface Asked {
  lang: string;
  code: string;
  resolve: (tokens: CodeToken[]) => void;
  reject: (err: unknown) => void;
}

// Undefined until first needed, null when there is none.
let worker: Worker | null | undefined;
const asked = new Map<number, Asked>();
let nextAsk = 1;

function codeWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  try {
    worker = new Worker(new URL('./codeTokens.worker.ts', import.meta.url), { type: 'module' });
  } catch (err) {
    console.error('[editor] the code worker did not start', err);
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<Reply>) => {
    const { id, tokens, error } = event.data;
    const ask = asked.get(id);
    if (!ask) return;
    asked.delete(id);
    if (tokens) ask.resolve(tokens);
    else ask.reject(new Error(error ?? 'no tokens'));
  };
  // The worker could not load or broke: what it was asked is coloured here.
  worker.onerror = (event: ErrorEvent) => {
    console.error('[editor] the code worker failed', event.message);
    worker?.terminate();
    worker = null;
    for (const ask of asked.values()) tokenizeCode(ask.lang, ask.code).then(ask.resolve, ask.reject);
    asked.clear();
  };
  return worker;
}

function tokensOf(lang: string, code: string): Promise<CodeToken[]> {
  const w = codeWorker();
  if (!w) return tokenizeCode(lang, code);
  return new Promise((resolve, reject) => {
    const id = nextAsk++;
    asked.set(id, { lang, code, resolve, reject });
    w.postMessage({ id, lang, code });
  });
}

const cache = new Map<string, CodeToken[]>();
const pending = new Set<string>();

function cacheKey(lang: string, code: string): string {
  return `${lang}\u0000${code}`;
}

/** The cached tokens of a block, or undefined when not highlighted yet. */
export function cachedTokens(lang: string, code: string): CodeToken[] | undefined {
  return cache.get(cacheKey(lang, code));
}

/**
 * Highlights a block once. Resolves true when new tokens entered the cache
 * (so the caller rebuilds its decorations); a block already cached or on its
 * way resolves false.
 */
export async function requestTokens(lang: string, code: string): Promise<boolean> {
  const key = cacheKey(lang, code);
  if (cache.has(key) || pending.has(key)) return false;
  pending.add(key);
  try {
    cache.set(key, await tokensOf(lang, code));
    return true;
  } catch (err) {
    console.error('[editor] code highlighting failed', err);
    cache.set(key, []);
    return true;
  } finally {
    pending.delete(key);
  }
}
